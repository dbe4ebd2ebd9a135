#include "app/Main.h"

#include "app/ReadingText.h"
#include "status/ReadPrinter.h"
#include "status/RestartWait.h"
#include <charconv>
#include <exception>
#include <system_error>
#include <utility>

#include "common/ErrorText.h"
#include "common/OperatorName.h"
#include "common/Exception.h"
#include "common/RegularFile.h"
#include "common/Sha256.h"
#include "common/StateFolder.h"
#include "common/Utf8Path.h"
#include "discovery/FindFiles.h"
#include "discovery/TestFileFolders.h"
#include "firmware/FirmwareImage.h"
#include "line/OdbcDriver.h"
#include "parameters/CodePageTable.h"
#include "parameters/FactoryParameters.h"
#include "procedures/Actions.h"
#include "procedures/Commands.h"
#include "procedures/PrintTests.h"
#include "transport/spooler/RawJob.h"

namespace talven {

namespace {

// The records and the settings where the environment says; tests give a folder of their
// own for everything.
TStationFolders WindowFolders(const TFormEnvironment& environment) {
  return StationFolders(environment.ProgramDirectory, environment.StationLogFolder, environment.StationFolder);
}

using enum TControlId;

constexpr const char* kOpenPrinterFailed = "打开打印机失败！";
constexpr const char* kSerialPortBusy = "串口已经打开或被占用！";
constexpr const char* kPrintCaption = "打印";
constexpr const char* kStopCaption = "停止";
constexpr const char* kFirmwareFilter = "Firmware(.bin)|*.bin";
constexpr std::string_view kReadingHead = "读取状态：";

// The lists only offer decimal numbers; anything else is a fault worth a message.
std::uint32_t ParseDecimal(const std::string& text) {
  std::uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) {
    throw Exception("'" + text + "' is not a valid integer value");
  }
  return value;
}

// Also for a path past MAX_PATH, which the file dialog offers on Windows.
bool FileExists(const std::string& path) { return !path.empty() && IsRegularFile(PathFromUtf8(path)); }

// Decodes the last UTF-8 character; texts are UTF-8 throughout the program.
char32_t LastCharacter(const std::string& text) {
  std::size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const auto lead = static_cast<unsigned char>(text[start]);
  if (lead < 0x80) return lead;
  // Every multi-byte character lies above '.', whatever its exact value.
  return 0x80;
}

}  // namespace

std::string EndReportText(const std::string& program, const TEndReport& end) {
  std::string text;
  for (const TJobNote& job : end.Undelivered) {
    text += program + ": job not delivered: \"" + job.Name + "\" to " +
            (job.Queue.empty() ? std::string("no queue (none selected)") : "queue \"" + job.Queue + "\"") + "\n";
  }
  if (end.LogLinesLost > 0) {
    text += program + ": " + std::to_string(end.LogLinesLost) + " line(s) could not be written to the station log\n";
  }
  return text;
}

std::string WithFullStop(const std::string& text) {
  if (text.empty() || LastCharacter(text) <= U'.') return text;
  return text + ".";
}

TForm1::TForm1(TFormView& view, Spooler& spooler, NotifyChannel& channel, TFormEnvironment environment)
    : cm1(channel),
      view_(view),
      spooler_(spooler),
      environment_(std::move(environment)),
      statusLine_(view),
      folders_(WindowFolders(environment_)),
      settings_(ReadStationSettings(StationSettingsFile(folders_.Station))),
      run_(TStationLog::NewRunName()),
      plan_(StationPlan(folders_.Station, planProblem_)),
      records_(RecordsSettings(folders_.Records, {run_, "", OperatorName(), true}, PlanJudge(plan_)), channel,
               [this](const TRecordsHealth& health) {
                 statusLine_.ShowRecordsHealth(health.Ok, health.Reason, health.Waiting);
               },
               [this](const TUnitSummary& unit) { ShowUnit(unit); }),
      deliveries_(spooler, channel,
                  {.Run = run_,
                   .LogFolder = folders_.Records,
                   .Following = environment_.Following,
                   .OnLogHealth = [this](const TLogHealth& health) { statusLine_.ShowLogHealth(health); },
                   .Records = &records_}),
      readings_(channel) {
  deliveries_.Listen(statusLine_);
  deliveries_.Listen(verifier_);
  // The window assigns no other event: a lost port shows in how the transfer ended.
  cm1.OnRequestHangup = [this](TComm&) { deliveries_.PortHungUp(); };
  if (environment_.ApplicationTitle.empty()) environment_.ApplicationTitle = ApplicationTitle();
  if (!environment_.ListSerialPorts) {
    environment_.ListSerialPorts = [](std::vector<TSerialPortName>& ports) { ListSerialPorts(ports); };
  }
  // Read again before every try, so that a mended setting counts without a restart.
  if (const TLineSetting line = ReadLineSetting(folders_.Station); line.Configured() || !line.Problem.empty()) {
    const std::filesystem::path station = folders_.Station;
    lineSender_ = std::make_unique<TLineSender>(
        TLineSenderSettings{.RecordsFolder = folders_.Records,
                            .Setting = [station] { return ReadLineSetting(station); },
                            .Driver = OdbcLineDriver()},
        &channel, [this](const TLineHealth& health) { ShowLine(health); });
  }
}

TForm1::~TForm1() {
  FormClose();
  records_.Close(std::chrono::seconds(2));
}

void TForm1::FormClose() {
  if (view_.TimerRunning(TTimerId::tmrCutter)) deliveries_.EndContinuousCutterTest();
  closed_ = true;
  // A reading over the serial port closes it before the window's own port is closed.
  readings_.Stop();
  if (deliveries_.SerialTransferActive()) deliveries_.StopSerialTransfer(cm1);
  view_.StopTimer(TTimerId::tmrCOM);
  view_.StopTimer(TTimerId::tmrCutter);
  cm1.ClosePort();
  SerialPrintActive = false;
}

TEndReport TForm1::FinishJobs(const std::function<void()>& pump, const std::function<bool()>& stopAtOnce) {
  if (!closed_) FormClose();
  return deliveries_.End(TJobsAtEnd::DeliverAll, pump, stopAtOnce);
}

void TForm1::FormCreate() {
  if (!settings_.Problem.empty()) statusLine_.ShowNews(0, {}, {"站点设置无效，未采用：" + settings_.Problem, true});
  if (!planProblem_.empty()) statusLine_.ShowNews(0, {}, {"站点计划无效，未采用：" + planProblem_, true});
  if (const TLineSetting line = ReadLineSetting(folders_.Station); !line.Problem.empty()) {
    statusLine_.ShowNews(0, {}, {"线体数据库设置未采用：" + line.Problem, true});
  }
  std::vector<std::filesystem::path> found;
  for (TControlId list : {cbbLPTFile, cbbUSBFile, cbbETHFile, cbbBlackBlock}) view_.Clear(list);
  SerialPrintActive = false;

  const std::vector<std::filesystem::path> folders = TestFileFolders(environment_.ProgramDirectory);
  for (const auto& folder : folders) FindFilesRecursive(found, folder, "*.bin");
  for (const auto& path : found) {
    // The bare name is shown; the full path behind it is what gets opened, so a file
    // found in a subfolder is sent from where it was found.
    for (TControlId list : {cbbCOMFile, cbbLPTFile, cbbUSBFile, cbbETHFile}) {
      view_.Append(list, Utf8FromPath(path.filename()), Utf8FromPath(path));
    }
  }
  found.clear();
  for (const auto& folder : folders) FindFilesRecursive(found, folder, "*.rtt");
  for (const auto& path : found) view_.Append(cbbBlackBlock, Utf8FromPath(path.filename()), Utf8FromPath(path));
  for (TControlId list : {cbbCOMFile, cbbLPTFile, cbbUSBFile, cbbETHFile, cbbBlackBlock}) {
    if (view_.Count(list) > 0) view_.SetItemIndex(list, 0);
  }

  std::vector<TSerialPortName> ports;
  environment_.ListSerialPorts(ports);
  for (const auto& port : ports) view_.Append(cbbCOM, port.Name, port.Path);
  if (!ports.empty()) view_.SetItemIndex(cbbCOM, 0);

  const std::vector<std::string> queues = spooler_.ListQueues();
  const std::pair<TControlId, int> queueLists[] = {{cbbPRT2, 1}, {cbbPRT3, 2}, {cbbPRT4, 3}, {cbbDriver, 0}};
  for (const auto& [list, index] : queueLists) {
    for (const auto& queue : queues) view_.Append(list, queue, queue);
    if (index < static_cast<int>(queues.size())) view_.SetItemIndex(list, index);
  }

  for (const TCodePage& row : CodePageTable) view_.Append(cbbCodePage, row.Name, row.Number);
  view_.SetItemIndex(cbbCodePage, 0);
}

void TForm1::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    view_.ShowError(environment_.ApplicationTitle, WithFullStop(ErrorText(error)));
  } catch (...) {
    view_.ShowError(environment_.ApplicationTitle, "Unknown error.");
  }
}

void TForm1::RunAction(std::string actor, bool newAction, const std::function<void()>& handler) {
  const std::uint64_t outerAction = action_;
  std::string outerActor = std::exchange(actor_, std::move(actor));
  if (newAction) action_ = ++actions_;
  Guarded(handler);
  action_ = outerAction;
  actor_ = std::move(outerActor);
}

void TForm1::Click(TControlId control) {
  RunAction(std::string(Control(control).Name), true, [&] {
    switch (control) {
      case btnChoseFW: return btnChoseFWClick();
      case btnUpdateFW: return btnUpdateFWClick();
      case btnCOM: return btnCOMClick();
      case btnFeed: return btnFeedClick();
      case btnBuzzer: return btnBuzzerClick();
      case btnCutter: return btnCutterClick();
      case btnDrawer: return btnDrawerClick();
      case btnLPTTest: return btnLPTTestClick();
      case btnUSBTest: return btnUSBTestClick();
      case btnETHTest: return btnETHTestClick();
      case btnBlackBlock_Test: return btnBlackBlock_TestClick();
      case btnSBaseSet: return btnSBaseSetClick();
      case btnTest_Cutter: return btnTest_CutterClick();
      case btnCutter_Continuous: return btnCutter_ContinuousClick();
      case btnNextUnit: return btnNextUnitClick();
      case btnReset: return btnResetClick();
      case btnReadStatus: return btnReadStatusClick();
      default: return;  // controls without a click handler
    }
  });
}

void TForm1::Tick(TTimerId timer) {
  // Each cut of the continuous test is an action of its own; the serial test's watch
  // belongs to the click that started the transfer.
  const bool cutter = timer == TTimerId::tmrCutter;
  RunAction(cutter ? "tmrCutter" : "tmrCOM", cutter, [&] {
    switch (timer) {
      case TTimerId::tmrCOM: return tmrCOMTimer();
      case TTimerId::tmrCutter: return tmrCutterTimer();
    }
  });
}

std::optional<std::string> TForm1::DriverQueue() const {
  if (view_.ItemIndex(cbbDriver) < 0) return std::nullopt;
  return view_.Text(cbbDriver);
}

TJobEvent TForm1::Delivery(std::string interface, std::string queue, std::string jobName, std::uint64_t total,
                           std::string sha256) {
  return deliveries_.NewDelivery(action_, actor_, std::move(interface), std::move(queue), std::move(jobName), total,
                                 std::move(sha256));
}

TJobEvent TForm1::SerialDelivery(std::string jobName, std::uint64_t total, std::string sha256) {
  return deliveries_.NewSerialDelivery(action_, actor_, view_.Text(cbbCOM), SelectedBaudRate(), std::move(jobName),
                                       total, std::move(sha256));
}

TJobWorker::TTicket TForm1::SendBufferToPrint(const std::string& jobName, std::span<const std::uint8_t> data) {
  const std::optional<std::string> queue = DriverQueue();
  return deliveries_.SubmitBuffer(Delivery("firmware", queue.value_or(""), jobName, data.size()), queue,
                                  TByteBuffer(data.begin(), data.end()));
}

TJobWorker::TTicket TForm1::SendStreamToPrint(const std::string& jobName, TMemoryStream stream,
                                              const std::string& sha256, const std::string& file) {
  const std::optional<std::string> queue = DriverQueue();
  const std::uint64_t total = stream.Position() < stream.Size() ? stream.Size() - stream.Position() : 0;
  TJobEvent delivery = Delivery("firmware", queue.value_or(""), jobName, total, sha256);
  delivery.File = file;
  return deliveries_.SubmitStream(std::move(delivery), queue, std::move(stream));
}

void TForm1::ShowFirmwareError(const std::string& text) { view_.ShowError("Error", text); }

// ---- firmware --------------------------------------------------------------------

void TForm1::btnChoseFWClick() {
  if (std::optional<std::string> chosen = view_.ChooseFile(kFirmwareFilter)) {
    view_.SetText(edtFirmwareFile, *chosen);
  }
  const std::string path = view_.Text(edtFirmwareFile);
  if (!FileExists(path)) return;

  TMemoryStream image;
  TFirmwareCheck check;
  try {
    check = PrepareFirmwareImage(PathFromUtf8(path), image);
  } catch (...) {
    // An unreadable file must not leave an empty or stale image that "下载程序" would
    // send: forget both, so a download asks for firmware until a good file is chosen.
    FirmwareImage.Clear();
    view_.SetText(edtFirmwareFile, "");
    throw;
  }
  if (check != TFirmwareCheck::Valid) {
    FirmwareImage.Clear();
    ShowFirmwareError("Invalid Firmware");
    view_.SetText(edtFirmwareFile, "");
    return;
  }
  FirmwareImage = std::move(image);
  // The file's own checksum, without the download header: the one a release is known by.
  constexpr std::size_t kHeader = 6;
  firmwareSha256_ = Sha256Hex({FirmwareImage.Memory() + kHeader, FirmwareImage.Size() - kHeader});
}

void TForm1::btnUpdateFWClick() {
  // An image is only ever kept for a valid file; the size test guards the path that
  // names an existing file that was never prepared.
  if (!FileExists(view_.Text(edtFirmwareFile)) || FirmwareImage.Size() == 0) {
    ShowFirmwareError("Need Firmware");
    return;
  }
  TMemoryStream copy;
  copy.CopyFrom(FirmwareImage);
  FirmwareImage.SetPosition(0);
  SendStreamToPrint(FirmwareJobName, std::move(copy), firmwareSha256_,
                    Utf8FromPath(PathFromUtf8(view_.Text(edtFirmwareFile)).filename()));
}

// ---- print tests -----------------------------------------------------------------

void TForm1::LoadTestFile(TControlId fileList) {
  const int index = view_.ItemIndex(fileList);
  const std::filesystem::path path =
      index >= 0 ? PathFromUtf8(view_.ItemValue(fileList, index)) : environment_.ProgramDirectory;
  TestFileBuffer = ReadWholeFile(path);
}

void TForm1::RunSpoolerPrintTest(TControlId fileList, TControlId queueList, const TPrintTest& test) {
  LoadTestFile(fileList);
  const std::string queue = view_.Text(queueList);
  TJobEvent delivery = Delivery(test.Interface, queue, test.JobName, TestFileBuffer.size() + DrawerKickTrailer.size(),
                                Sha256Hex(TestFileBuffer));
  delivery.File = view_.Text(fileList);
  deliveries_.SubmitPrintTest(std::move(delivery), queue, TestFileBuffer, [this](const TRawJobResult& result) {
                                if (!result.Opened && !closed_) {
                                  Guarded([this] {
                                    view_.ShowMessage(environment_.ApplicationTitle, kOpenPrinterFailed);
                                  });
                                }
                              });
}

void TForm1::btnLPTTestClick() { RunSpoolerPrintTest(cbbLPTFile, cbbPRT2, ParallelPrintTest); }
void TForm1::btnUSBTestClick() { RunSpoolerPrintTest(cbbUSBFile, cbbPRT3, UsbPrintTest); }
void TForm1::btnETHTestClick() { RunSpoolerPrintTest(cbbETHFile, cbbPRT4, NetworkPrintTest); }
void TForm1::btnBlackBlock_TestClick() { RunSpoolerPrintTest(cbbBlackBlock, cbbDriver, BlackBlockPrintTest); }

// ---- serial print test -----------------------------------------------------------

std::string TForm1::SelectedPort() const {
  const int index = view_.ItemIndex(cbbCOM);
  return index >= 0 ? view_.ItemValue(cbbCOM, index) : std::string();
}

std::uint32_t TForm1::SelectedBaudRate() const { return ParseDecimal(view_.Text(cbbBaudrate)); }

void TForm1::ShowSerialIdle() {
  view_.SetFontColor(btnCOM, clBlack);
  view_.SetText(btnCOM, kPrintCaption);
}

void TForm1::btnCOMClick() {
  if (SerialPrintActive) {
    // Stopping never depends on the test file: it may have become unreadable meanwhile.
    deliveries_.StopSerialTransfer(cm1);
    SerialPrintActive = false;
    ShowSerialIdle();
    return;
  }
  LoadTestFile(cbbCOMFile);
  FreePortFromReading();
  const std::string port = SelectedPort();
  TJobEvent transfer = SerialDelivery(SerialPrintJobName, TestFileBuffer.size(), Sha256Hex(TestFileBuffer));
  transfer.File = view_.Text(cbbCOMFile);
  // The red caption shows once the port is open, before the bytes go.
  deliveries_.StartSerialTransfer(cm1, port, std::move(transfer), TestFileBuffer,
                                  [this](std::chrono::milliseconds duration) {
                                    SerialPrintActive = true;
                                    view_.Sleep(duration);
                                    view_.SetFontColor(btnCOM, clRed);
                                  });
  view_.SetText(btnCOM, kStopCaption);
  view_.StartTimer(TTimerId::tmrCOM);
}

void TForm1::tmrCOMTimer() {
  // A stopping click closed the port already: the next tick only ends the watch.
  if (deliveries_.SerialTransferActive() && !deliveries_.WatchSerialTransfer(cm1)) return;
  if (!cm1.TransmitIdle()) return;
  cm1.ClosePort();
  SerialPrintActive = false;
  ShowSerialIdle();
  view_.StopTimer(TTimerId::tmrCOM);
}

// ---- device tests ----------------------------------------------------------------

void TForm1::RunDeviceTest(TControlId button, const TDeviceTest& test) {
  const std::span<const std::uint8_t> command = test.Command;
  if (SerialPrintActive) {
    view_.ShowMessage(environment_.ApplicationTitle, kSerialPortBusy);
  } else {
    view_.SetEnabled(button, false);
    try {
      FreePortFromReading();
      deliveries_.SendSerialCommand(cm1, SelectedPort(),
                                    SerialDelivery(std::string(Control(button).Caption), command.size()), command,
                                    [this](std::chrono::milliseconds ms) { view_.Sleep(ms); });
    } catch (...) {
      view_.SetEnabled(button, true);
      throw;
    }
    view_.SetEnabled(button, true);
  }
  SendBufferToPrint(test.JobName, command);
}

void TForm1::btnFeedClick() { RunDeviceTest(btnFeed, FeedTest); }
void TForm1::btnBuzzerClick() { RunDeviceTest(btnBuzzer, BuzzerTest); }
void TForm1::btnCutterClick() { RunDeviceTest(btnCutter, CutterTest); }
void TForm1::btnDrawerClick() { RunDeviceTest(btnDrawer, DrawerTest); }

// ---- factory parameters ----------------------------------------------------------

void TForm1::btnSBaseSetClick() {
  TBaseParameters parameters;
  parameters.BaudIndex = view_.ItemIndex(cbbCPBR);
  parameters.Cutter = view_.Checked(chkCutter);
  parameters.Buzzer = view_.Checked(chkBuzzer);
  parameters.Drawer = view_.Checked(chkDrawer);
  parameters.CharsPerLineIndex = view_.ItemIndex(cbbCHS);
  parameters.DensityIndex = view_.ItemIndex(cbbDesity);
  parameters.CodePageRow = view_.ItemIndex(cbbCodePage);
  parameters.ParityIndex = view_.ItemIndex(cbbCPPARITY);
  parameters.FontIndex = view_.ItemIndex(cbbFont);
  const auto block = BuildBaseParameterBlock(parameters);
  SendBufferToPrint(BaseParameterJobName, block);
  SendBufferToPrint(ReprintJobName, BuildReprintCommand(view_.Checked(chkReprint)));
  SendBufferToPrint(BeepAfterPrintJobName, BuildBeepAfterPrintCommand(view_.Checked(chkBAP)));
}

// ---- cutter endurance and restart ------------------------------------------------

void TForm1::btnTest_CutterClick() {
  const TByteBuffer block = CutterTestBlock(static_cast<int>(ParseDecimal(view_.Text(cbbCutterTimes))));
  SendBufferToPrint(CutterTestJobName, block);
}

void TForm1::btnCutter_ContinuousClick() {
  if (view_.TimerRunning(TTimerId::tmrCutter)) {
    view_.StopTimer(TTimerId::tmrCutter);
    deliveries_.EndContinuousCutterTest();
    return;
  }
  cutterJob_ = SendBufferToPrint(ContinuousCutterJobName, CutterCommand);
  view_.StartTimer(TTimerId::tmrCutter);
}

void TForm1::tmrCutterTimer() {
  // Behind a hung spooler every tick would add a job without end: a tick adds its cut
  // only once the previous one has been handed over.
  if (!deliveries_.Worker().Ended(cutterJob_)) return;
  cutterJob_ = SendBufferToPrint(ContinuousCutterJobName, CutterCommand);
}

void TForm1::btnResetClick() {
  if (view_.AskQuestion("信息提示", "确定要重启打印机吗？")) {
    SendBufferToPrint(RestartJobName, RestartCommand);
  }
}

// ---- reading the printer back ---------------------------------------------------

// ---- the unit on the bench ------------------------------------------------------------

void TForm1::btnNextUnitClick() {
  const TOpenUnit unit = records_.Current();
  records_.CloseUnit();
  const std::string who = unit.SerialNumber ? *unit.SerialNumber : std::string("未识别打印机");
  statusLine_.ShowNews(action_, actor_, {"下一台：" + (unit.Id == 0 && !unit.SerialNumber ? std::string("无打开的记录")
                                                                                          : who + " 的记录已关闭"),
                                          false});
}

void TForm1::ShowUnit(const TUnitSummary& unit) {
  unit_ = unit;
  ShowUnitStrip();
}

void TForm1::ShowLine(const TLineHealth& health) {
  lineHealth_ = health;
  ShowUnitStrip();
}

void TForm1::ShowUnitStrip() {
  const TUnitSummary& unit = unit_;
  const bool failed = unit.Failed || unit.Firmware.Mark == TStepMark::Failed || unit.Print.Mark == TStepMark::Failed ||
                      unit.Parameters.Mark == TStepMark::Failed || unit.Cutter.Mark == TStepMark::Failed;
  std::string text = UnitStripText(unit);
  const std::string line = LineStripText(lineHealth_);
  if (!line.empty()) text += "　" + line;
  view_.ShowUnit(text, failed || !line.empty());
}

void TForm1::FreePortFromReading() {
  if (serialReading_) readings_.Stop();
}

void TForm1::btnReadStatusClick() {
  // The control is disabled while a reading runs; a click that came before that waits.
  if (readings_.Busy()) return;
  const std::optional<std::string> queue =
      view_.ItemIndex(cbbPRT4) >= 0 ? std::optional(view_.Text(cbbPRT4)) : std::nullopt;
  if (SerialPrintActive) {
    // A question among the print test's bytes could land inside a command's parameters.
    if (!queue) {
      statusLine_.ShowNews(action_, actor_, {std::string(kReadingHead) + "串口打印测试中，不读取", false});
      return;
    }
    StartReading(action_, actor_, std::nullopt, queue, "串口打印测试中，经网口读取：");
    return;
  }
  if (view_.ItemIndex(cbbCOM) >= 0) {
    TReadingTarget serial;
    serial.Port = view_.Text(cbbCOM);
    serial.PortPath = SelectedPort();
    serial.BaudRate = SelectedBaudRate();
    StartReading(action_, actor_, serial, queue, "");
  } else if (queue) {
    StartReading(action_, actor_, std::nullopt, queue, "");
  } else {
    statusLine_.ShowNews(action_, actor_, {std::string(kReadingHead) + "未选择串口或网口打印机", true});
  }
}

std::optional<TReadingTarget> TForm1::IdentityTarget() const {
  TReadingTarget target;
  if (settings_.IdentityQueue) {
    target.Kind = TReadingTarget::TKind::Network;
    target.Queue = *settings_.IdentityQueue;
    return target;
  }
  target.BaudRate = SelectedBaudRate();
  if (settings_.IdentityPort) {
    // The setting names a port as the list does, or by its device path.
    target.Port = target.PortPath = *settings_.IdentityPort;
    std::vector<TSerialPortName> ports;
    environment_.ListSerialPorts(ports);
    for (const TSerialPortName& port : ports) {
      if (port.Name == *settings_.IdentityPort || port.Path == *settings_.IdentityPort) {
        target.Port = port.Name;
        target.PortPath = port.Path;
      }
    }
    return target;
  }
  if (view_.ItemIndex(cbbCOM) < 0) return std::nullopt;
  target.Port = view_.Text(cbbCOM);
  target.PortPath = SelectedPort();
  return target;
}

void TForm1::PlanVerifies(const TJobEvent& event) {
  if (!plan_ || closed_) return;
  static constexpr std::string_view kPrints[] = {"btnCOM", "btnLPTTest", "btnUSBTest", "btnETHTest",
                                                 "btnBlackBlock_Test"};
  const bool print = std::find(std::begin(kPrints), std::end(kPrints), event.Button) != std::end(kPrints);
  const bool firmware = event.Button == "btnUpdateFW" && plan_->Firmware.has_value();
  // A download is watched from the moment the spooler holds the whole image: the printer
  // may flash and restart before the spooler calls the job done, and a restart already
  // over cannot be seen (the same version again leaves nothing else to tell it by).
  if (firmware && event.Stage == TJobStage::Sent) {
    if (watchedDownloads_.insert(event.Job).second) {
      verifications_.push_back({event.Job, "firmware"});
      StartVerification();
    }
    return;
  }
  if (!IsFinal(event)) return;
  if (firmware && watchedDownloads_.erase(event.Job) > 0) return;
  // Only a job that went out can be verified; one that failed has its verdict already.
  const bool out = event.Outcome == TJobOutcome::Completed || event.Outcome == TJobOutcome::Sent ||
                   event.Outcome == TJobOutcome::AllWritten;
  if (!out || !(firmware || (print && plan_->Verify))) return;
  verifications_.push_back({event.Job, firmware ? "firmware" : "print"});
  StartVerification();
}

void TForm1::StartVerification() {
  if (verifications_.empty() || readings_.Busy() || SerialPrintActive || closed_) return;
  const std::optional<TReadingTarget> target = IdentityTarget();
  const TVerification verification = verifications_.front();
  verifications_.pop_front();
  if (!target) {
    statusLine_.ShowNews(action_, "verify", {"校验读取：未选择串口，不能读取", true});
    return;
  }
  const TReadingTimes times = environment_.ReadingTimes;
  const bool firmware = verification.Step == "firmware";
  TBackgroundReading::TRead read = [&spooler = spooler_, target = *target, times, firmware](const TStopCheck& stop) {
    // After a download the printer restarts first: it is read once it answers again.
    if (firmware) {
      TReadingTarget probed = target;
      if (!target.Queue.empty()) {
        const TQueueDevice device = spooler.QueueDevice(target.Queue, stop);
        probed.Host = device.Host;
        probed.TcpPort = device.Port;
      }
      if (probed.Serial() || !probed.Host.empty()) WaitForRestart(probed, times, {}, std::chrono::minutes(5), stop);
    }
    if (!target.Queue.empty()) return ReadQueuePrinter(spooler, target.Queue, times, stop);
    return ReadPrinter(target, times, stop);
  };
  serialReading_ = target->Serial();
  const std::uint64_t job = verification.Job;
  const auto done = [this, job](const TStatusReading& reading) {
    serialReading_ = false;
    deliveries_.RecordReading(action_, "verify", reading, true, job);
    const TStatusText text = ReadingText(reading);
    statusLine_.ShowNews(action_, "verify", {"校验读取：" + text.Text, text.Alarm});
    StartVerification();
  };
  if (!readings_.Start(std::move(read), done)) serialReading_ = false;
}

void TForm1::StartReading(std::uint64_t action, const std::string& button, std::optional<TReadingTarget> serial,
                          std::optional<std::string> queue, std::string lead) {
  const TReadingTimes times = environment_.ReadingTimes;
  TBackgroundReading::TRead read;
  std::string place;
  if (serial) {
    place = ReadingPlace(*serial);
    read = [target = *serial, times](const TStopCheck& stop) { return ReadPrinter(target, times, stop); };
  } else {
    place = "网口 " + *queue;
    // The spooler is asked for the printer's address on the reading's thread too.
    read = [&spooler = spooler_, queue = *queue, times](const TStopCheck& stop) {
      return ReadQueuePrinter(spooler, queue, times, stop);
    };
  }
  const auto shown = [lead](const std::string& text) {
    if (lead.empty()) return text;
    return lead + (text.starts_with(kReadingHead) ? text.substr(kReadingHead.size()) : text);
  };
  const bool overSerial = serial.has_value();
  const auto done = [this, action, button, queue, overSerial, shown](const TStatusReading& reading) {
    serialReading_ = false;
    deliveries_.RecordReading(action, button, reading, OnIdentityPath(reading.Target, settings_));
    const TStatusText text = ReadingText(reading);
    const bool unanswered =
        reading.Outcome == TReadingOutcome::NoAnswer || reading.Outcome == TReadingOutcome::PortError;
    if (overSerial && queue && unanswered && !closed_) {
      // The printer may be on the network instead, as the device tests try both.
      StartReading(action, button, std::nullopt, queue, shown(text.Text) + "，经网口读取：");
      return;
    }
    view_.SetEnabled(btnReadStatus, true);
    statusLine_.ShowNews(action, button, {shown(text.Text), text.Alarm});
    // The plan's readings waited for this one.
    StartVerification();
  };
  serialReading_ = overSerial;
  view_.SetEnabled(btnReadStatus, false);
  statusLine_.ShowNews(action, button, {shown(std::string(kReadingHead) + place + "…"), false}, false);
  if (!readings_.Start(std::move(read), done)) {
    serialReading_ = false;
    view_.SetEnabled(btnReadStatus, true);
  }
}

}  // namespace talven
