#include "app/cli/CliActions.h"

#include "app/cli/CliInputs.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <iterator>
#include <optional>
#include <system_error>
#include <tuple>
#include <vector>

#include "app/Form.h"
#include "app/cli/CliChoices.h"
#include "app/cli/CliDevicePath.h"
#include "app/cli/CliLine.h"
#include "app/cli/CliStatus.h"
#include "common/JsonText.h"
#include "common/MemoryStream.h"
#include "common/Sha256.h"
#include "common/Utf8Path.h"
#include "discovery/FindFiles.h"
#include "discovery/TestFileFolders.h"
#include "firmware/FirmwareImage.h"
#include "parameters/CodePageTable.h"
#include "parameters/FactoryParameters.h"
#include "procedures/Actions.h"
#include "status/FirmwareVerdict.h"
#include "status/ReadingRecord.h"
#include "status/ReadingTarget.h"

namespace talven::cli {

namespace {

using enum TControlId;
namespace fs = std::filesystem;

// ---- the commands ----------------------------------------------------------------------

void RunList(TRun& run) {
  if (run.Args.Positionals.size() > 1) Misuse(run, "unexpected argument \"" + run.Args.Positionals[1] + "\"");
  const std::string what = run.Args.Positionals.empty() ? "" : run.Args.Positionals[0];
  if (!what.empty() && what != "queues" && what != "ports" && what != "files" && what != "code-pages") {
    Misuse(run, "unknown list \"" + what + "\" (choose from: queues, ports, files, code-pages)");
  }
  const auto wanted = [&](std::string_view part) { return what.empty() ? part != "code-pages" : what == part; };
  const auto section = [&](const std::string& title, const std::vector<std::pair<std::string, std::string>>& rows) {
    if (run.Json) return;
    run.Out << title << ":\n";
    if (rows.empty()) run.Out << "  (none)\n";
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.first.size());
    for (const auto& [name, detail] : rows) {
      run.Out << "  " << name;
      if (!detail.empty()) run.Out << std::string(width - name.size() + 2, ' ') << detail;
      run.Out << "\n";
    }
  };

  std::optional<std::string> spoolerTrouble;
  if (wanted("queues")) {
    const std::vector<std::string> queues = run.Environment.StationSpooler->ListQueues();
    if (queues.empty() && run.Environment.SpoolerTrouble) spoolerTrouble = run.Environment.SpoolerTrouble();
    // The start-up selections: the firmware list takes the first queue, the parallel, USB
    // and network lists the second, third and fourth.
    static constexpr const char* kSelectedFor[] = {"firmware", "parallel", "usb", "network"};
    std::vector<std::pair<std::string, std::string>> rows;
    std::vector<std::string> json;
    for (std::size_t i = 0; i < queues.size(); ++i) {
      const char* selected = i < 4 ? kSelectedFor[i] : "";
      rows.emplace_back(queues[i], selected);
      TJsonObject queue;
      queue.Add("name", queues[i]);
      if (*selected != '\0') queue.Add("window_selects_for", selected);
      json.push_back(queue.Text());
    }
    section("Queues (and the step the window selects each for)", rows);
    run.Result.AddRaw("queues", JsonArray(json));
  }
  if (wanted("ports")) {
    std::vector<std::pair<std::string, std::string>> rows;
    std::vector<std::string> json;
    for (const TSerialPortName& port : StationPorts(run)) {
      rows.emplace_back(port.Name, port.Path);
      json.push_back(TJsonObject().Add("name", port.Name).Add("path", port.Path).Text());
    }
    section("Serial ports", rows);
    run.Result.AddRaw("serial_ports", JsonArray(json));
  }
  if (wanted("files")) {
    for (const auto& [mask, title, field] :
         {std::tuple{"*.bin", "Test files (*.bin)", "test_files"},
          std::tuple{"*.rtt", "Black-block files (*.rtt)", "black_block_files"}}) {
      std::vector<fs::path> found;
      for (const fs::path& folder : TestFileFolders(run.Environment.ProgramDirectory)) {
        FindFilesRecursive(found, folder, mask);
      }
      std::vector<std::pair<std::string, std::string>> rows;
      std::vector<std::string> json;
      for (const fs::path& path : found) {
        rows.emplace_back(Utf8FromPath(path.filename()), Utf8FromPath(path));
        json.push_back(TJsonObject().Add("name", Utf8FromPath(path.filename())).Add("path", Utf8FromPath(path)).Text());
      }
      section(title, rows);
      run.Result.AddRaw(field, JsonArray(json));
    }
  }
  if (wanted("code-pages")) {
    std::vector<std::pair<std::string, std::string>> rows;
    std::vector<std::string> json;
    for (std::size_t row = 0; row < CodePageTable.size(); ++row) {
      rows.emplace_back(CodePageTable[row].Number, CodePageTable[row].Name);
      json.push_back(TJsonObject()
                         .Add("name", CodePageTable[row].Name)
                         .Add("number", static_cast<std::uint64_t>(CodePageNumber(row)))
                         .Text());
    }
    section("Code pages (number, name)", rows);
    run.Result.AddRaw("code_pages", JsonArray(json));
  }
  if (spoolerTrouble) throw ECliError(TExitStatus::TransferFailed, "cannot reach the print spooler (" + *spoolerTrouble + ")");
}

void RunFirmware(TRun& run) {
  const bool checkOnly = run.Args.Has("check-only");
  const bool verify = run.Args.Has("verify-port") || run.Args.Has("verify-host");
  if (checkOnly && (run.Args.Has("queue") || run.Args.Has("wait") || verify)) {
    Misuse(run, "--check-only sends nothing: it takes no --queue, --wait or --verify-*");
  }
  if (run.Args.Has("verify-port") && run.Args.Has("verify-host")) Misuse(run, "give --verify-port or --verify-host, not both");
  if (!run.Args.Has("verify-port") && run.Args.Has("baud")) Misuse(run, "--baud goes with --verify-port");
  if (!verify && (run.Args.Has("expect") || run.Args.Has("answer-timeout"))) {
    Misuse(run, run.Args.Has("expect") ? "--expect goes with --verify-port or --verify-host"
                                       : "--answer-timeout goes with --verify-port or --verify-host");
  }
  const std::optional<std::string> expected = GivenValue(run, "expect");
  const std::optional<std::string> queueName = checkOnly ? std::nullopt : std::optional(RequiredValue(run, "queue"));
  TSessionOptions options = SessionOptions(run, ControlName(btnUpdateFW));
  const std::chrono::milliseconds timeout = options.Timeout;
  const std::string fileName = OnlyFile(run);
  const fs::path file = PathFromUtf8(fileName);

  TMemoryStream image;
  TFirmwareCheck check = TFirmwareCheck::Valid;
  try {
    check = PrepareFirmwareImage(file, image);
  } catch (const EFileError& error) {
    throw ECliError(TExitStatus::Usage, error.what());
  }
  if (check != TFirmwareCheck::Valid) {
    run.Result.Add("file", fileName).Add("valid", false).Add("check", std::string_view(Describe(check)));
    throw ECliError(TExitStatus::InvalidFirmware,
                    "invalid firmware \"" + fileName + "\": " + Describe(check) + "; nothing sent");
  }
  // The file's own checksum, without the download header, as the window logs it.
  constexpr std::size_t kHeader = 6;
  const std::size_t size = image.Size() - kHeader;
  const std::string sha256 = Sha256Hex({image.Memory() + kHeader, size});
  run.Result.Add("file", fileName).Add("valid", true).Add("size", static_cast<std::uint64_t>(size)).Add("sha256", sha256);
  if (checkOnly) {
    if (!run.Json) run.Out << "firmware " << fileName << ": valid, " << size << " bytes, sha256 " << sha256 << "\n";
    return;
  }
  const std::string queue = CheckedQueue(run, *queueName);
  if (!verify) {
    TCliSession& session = StartSession(run, std::move(options));
    session.SubmitStream(queue, FirmwareJobName, std::move(image), sha256, Utf8FromPath(file.filename()));
    session.WaitForJobs();
    return;
  }
  const std::uint32_t baudRate = SerialBaudRate(run);
  const TReadingTarget target = run.Args.Has("verify-port")
                                    ? PortTarget(run, RequiredValue(run, "verify-port"), baudRate)
                                    : HostTarget(run, "verify-host");
  TCliSession& session = StartSession(run, std::move(options));
  VerifiedDownload(session, queue, std::move(image), sha256, Utf8FromPath(file.filename()), target, expected, timeout,
                   run.Result, run.Text);
}

}  // namespace

void VerifiedDownload(TCliSession& session, const std::string& queue, TMemoryStream image, const std::string& sha256,
                      const std::string& fileName, const TReadingTarget& target,
                      const std::optional<std::string>& expected, std::chrono::milliseconds timeout,
                      TJsonObject& result, std::string& text) {
  if (expected) result.Add("expect", *expected);
  std::uint64_t download = 0;
  std::string downloadFate;
  const auto record = [&](const std::string& before, const std::string& after, const char* outcome,
                          const std::string& detail) {
    // A version not read is absent, as in every reading: "" would compare as one.
    if (!before.empty()) result.Add("firmware_before", before);
    if (!after.empty()) result.Add("firmware_after", after);
    result.Add("verify", outcome);
    if (!downloadFate.empty()) result.Add("download", downloadFate);
    session.RecordFirmwareVerify({download, target, before, after, outcome, detail, downloadFate});
  };
  // Unless the printer answers now, nothing tells whether the download took; one that
  // would hold the image (offline, paper out, an error) would flash itself later, when
  // nobody is watching and another unit may stand there.
  const TStatusReading before = session.ReadPrinter(target);
  result.AddRaw("before", ReadingJson(before));
  const std::string was = before.Identity.Firmware;
  if (before.Outcome != TReadingOutcome::Answered) {
    text += "before the download: " + ReadingText(before);
    if (before.Outcome != TReadingOutcome::Stopped) record(was, "", "not-sent", ReadingProblem(before));
    EndWith(before, "; nothing sent");
  }
  if (HoldsData(before.State)) {
    text += "before the download: " + ReadingText(before);
    const std::string why = "not ready: " + NotReadyText(before.State);
    record(was, "", "not-sent", why);
    throw ECliError(TExitStatus::NotReady, why + "; nothing sent");
  }
  session.SubmitStream(queue, FirmwareJobName, std::move(image), sha256, fileName);
  // The restart is watched from the moment the spooler holds the image: a printer flashes
  // and restarts before the spooler calls the job done, and the same version again leaves
  // nothing else to see it by.
  session.WaitForJobs(true);
  download = session.LastDelivery();
  const std::vector<TJobEvent> deliveries = session.Deliveries();
  if (deliveries.empty() || StatusOf(deliveries.back(), false) != TExitStatus::Ok) return;

  TRestartWait wait = session.WaitForRestart(target, was, timeout);
  // A restart while the spooler still holds the image is not the download's (a loaded
  // station can also make an answer late enough to look like one): wait on for it.
  while (wait.End == TRestartEnd::Back && session.StillUnsent(download) && wait.Waited < timeout) {
    const auto waitedBefore = wait.Waited;
    wait = session.WaitForRestart(target, was, timeout - wait.Waited);
    wait.Waited += waitedBefore;
  }
  const std::string waited = std::to_string(wait.Waited.count() / 1000) + " s";
  if (wait.End != TRestartEnd::Back) {
    // The printer has not taken the image: one that still waits on the spooler must not
    // flash it later; one being sent is never cut.
    const std::optional<TJobEvent> job = session.Delivery(download);
    const std::string name = "job " + std::to_string(job ? job->JobId : 0) + " in " + queue;
    const TCancelResult cancel = session.CancelUnsentJob(download);
    if (cancel.Outcome == TCancelOutcome::Cancelled) {
      downloadFate = "cancelled";
      text += "the download (" + name + ") had not been sent and was cancelled: it will not reach the printer\n";
    } else if (cancel.Outcome != TCancelOutcome::Finished) {
      downloadFate = "still-being-delivered";
      text += "the download (" + name + ") is still being delivered (" + cancel.Why +
                  ") and will flash the printer when it arrives\n";
    }
  }
  switch (wait.End) {
    case TRestartEnd::Stopped:
      record(was, "", "stopped", "stopped while waiting for the printer");
      return;
    case TRestartEnd::NoRestart:
      record(was, was, "no-restart", "the printer answered throughout for " + waited);
      text += "firmware " + (was.empty() ? std::string("unknown") : was) +
                  ": the printer answered throughout and never restarted\n";
      throw ECliError(TExitStatus::NotCompleted,
                      "the printer never restarted after the download (it answered throughout " + waited +
                          (was.empty() ? std::string() : ", firmware still " + was) + ")");
    case TRestartEnd::NoAnswer:
      record(was, "", "no-answer", "no answer within " + waited + " after the download");
      text += "firmware before: " + (was.empty() ? std::string("unknown") : was) +
                  "; the printer did not answer again\n";
      throw ECliError(TExitStatus::NoAnswer, "the printer did not answer again within " + waited + " after the download");
    case TRestartEnd::Back:
      break;
  }
  const TStatusReading after = session.ReadPrinter(target);
  result.AddRaw("after", ReadingJson(after));
  const std::string now = after.Identity.Firmware;
  if (after.Outcome != TReadingOutcome::Answered) {
    record(was, now, "no-answer", ReadingProblem(after));
    text += "after the restart: " + ReadingText(after);
    EndWith(after);
  }
  const TFirmwareVerdict verdict = JudgeFirmware(before, after, expected);
  record(was, now, FirmwareOutcomeName(verdict.Outcome), verdict.Why);
  text += "firmware before: " + (was.empty() ? std::string("unknown") : was) + ", after: " +
              (now.empty() ? std::string("unknown") : now) + (now == was && !now.empty() ? " (unchanged)" : "") +
              (expected ? ", expected " + *expected : std::string()) + ", on " + ReadingWhere(target) + "\n";
  switch (verdict.Outcome) {
    case TFirmwareOutcome::Changed:
    case TFirmwareOutcome::Unchanged:
    case TFirmwareOutcome::Expected:
      return;
    case TFirmwareOutcome::Unexpected:
      throw ECliError(TExitStatus::UnexpectedFirmware, verdict.Why);
    case TFirmwareOutcome::Unknown:
      throw ECliError(verdict.NotOnline ? TExitStatus::NotReady : TExitStatus::NoAnswer, verdict.Why);
  }
}

namespace {

void RunPrint(TRun& run) {
  const std::string queueName = RequiredValue(run, "queue");
  const std::string testName = GivenValue(run, "test").value_or(std::string(ParallelPrintTest.Key));
  const auto test = std::find_if(PrintTests.begin(), PrintTests.end(),
                                 [&](const TPrintTest& t) { return SameIgnoringCase(t.Key, testName); });
  if (test == PrintTests.end()) {
    Misuse(run, "unknown value \"" + testName + "\" for --test (choose from: parallel, usb, network, black-block)");
  }
  static constexpr TControlId kButtons[] = {btnLPTTest, btnUSBTest, btnETHTest, btnBlackBlock_Test};
  const TControlId button = kButtons[test - PrintTests.begin()];
  const std::optional<std::string> givenName = GivenValue(run, "job-name");
  const std::string jobName = givenName ? CheckedJobName(run, *givenName) : std::string(test->JobName);
  TSessionOptions options = SessionOptions(run, ControlName(button));
  const fs::path path = TestFilePath(run, test->Key == BlackBlockPrintTest.Key ? "*.rtt" : "*.bin");
  TByteBuffer file = LoadFile(path);
  const std::string queue = CheckedQueue(run, queueName);
  TCliSession& session = StartSession(run, std::move(options));
  session.SubmitPrintTest(*test, queue, jobName, std::move(file), Utf8FromPath(path.filename()));
  session.WaitForJobs();
}

void RunStatus(TRun& run) {
  NoPositionals(run);
  const int given = (run.Args.Has("port") ? 1 : 0) + (run.Args.Has("queue") ? 1 : 0) + (run.Args.Has("host") ? 1 : 0);
  if (given != 1) Misuse(run, "give one of --port, --queue or --host");
  if (!run.Args.Has("port") && run.Args.Has("baud")) Misuse(run, "--baud goes with --port");
  TSessionOptions options = SessionOptions(run, ControlName(btnReadStatus));
  std::optional<TReadingTarget> target;
  std::optional<std::string> queue;
  if (run.Args.Has("port")) {
    const std::uint32_t baudRate = SerialBaudRate(run);
    target = PortTarget(run, RequiredValue(run, "port"), baudRate);
  } else if (run.Args.Has("host")) {
    target = HostTarget(run, "host");
  } else {
    queue = CheckedQueue(run, RequiredValue(run, "queue"));
  }
  TCliSession& session = StartSession(run, std::move(options));
  const TStatusReading reading = target ? session.ReadPrinter(*target) : session.ReadQueuePrinter(*queue);
  Report(run, reading);
  EndWith(reading);
}

void RunSerial(TRun& run) {
  const std::string portName = RequiredValue(run, "port");
  const std::uint32_t baudRate = SerialBaudRate(run);
  TSessionOptions options = SessionOptions(run, ControlName(btnCOM));
  const fs::path path = TestFilePath(run, "*.bin");
  const TByteBuffer file = LoadFile(path);
  const TSerialTarget port = CheckedPort(run, portName);
  StartSession(run, std::move(options)).TransferOverSerial(port, baudRate, file, Utf8FromPath(path.filename()));
}

void RunDeviceTest(TRun& run, const TDeviceTest& test, TControlId button) {
  NoPositionals(run);
  const std::optional<std::string> portName = GivenValue(run, "port");
  const std::optional<std::string> queueName = GivenValue(run, "queue");
  if (!portName && !queueName) Misuse(run, "give --port, --queue or both");
  if (!portName && run.Args.Has("baud")) Misuse(run, "--baud goes with --port");
  const std::uint32_t baudRate = SerialBaudRate(run);
  TSessionOptions options = SessionOptions(run, ControlName(button));
  const std::optional<TSerialTarget> port = portName ? std::optional(CheckedPort(run, *portName)) : std::nullopt;
  const std::optional<std::string> queue = queueName ? std::optional(CheckedQueue(run, *queueName)) : std::nullopt;
  TCliSession& session = StartSession(run, std::move(options));
  if (port) session.CommandOverSerial(*port, baudRate, test, std::string(Control(button).Caption));
  if (queue) {
    session.SubmitBuffer("firmware", *queue, test.JobName, TByteBuffer(test.Command.begin(), test.Command.end()));
    session.WaitForJobs();
  }
}

void RunFactory(TRun& run) {
  NoPositionals(run);
  const std::string queueName = RequiredValue(run, "queue");
  static constexpr TAlias kFonts[] = {{"A", 0}, {"B", 1}, {"C", 2}};
  static constexpr TAlias kDensities[] = {{"normal", 0}, {"darker", 1}};
  TBaseParameters parameters;
  parameters.BaudIndex = Pick(run, cbbCPBR, "baud");
  parameters.ParityIndex = Pick(run, cbbCPPARITY, "parity");
  parameters.FontIndex = Pick(run, cbbFont, "font", kFonts);
  parameters.DensityIndex = Pick(run, cbbDesity, "density", kDensities);
  parameters.CharsPerLineIndex = Pick(run, cbbCHS, "chars");
  // The code page list is filled at start-up and selects its first row.
  const std::optional<std::string> codePage = GivenValue(run, "code-page");
  parameters.CodePageRow = codePage ? static_cast<int>(PickCodePage(*codePage)) : 0;
  parameters.Cutter = Switch(run, "cutter", chkCutter);
  parameters.Buzzer = Switch(run, "buzzer", chkBuzzer);
  parameters.Drawer = Switch(run, "drawer", chkDrawer);
  const bool reprint = Switch(run, "reprint", chkReprint);
  const bool beep = Switch(run, "beep-after-print", chkBAP);
  TSessionOptions options = SessionOptions(run, ControlName(btnSBaseSet));
  const std::string queue = CheckedQueue(run, queueName);

  const auto block = BuildBaseParameterBlock(parameters);
  const auto reprintCommand = BuildReprintCommand(reprint);
  const auto beepCommand = BuildBeepAfterPrintCommand(beep);
  TCliSession& session = StartSession(run, std::move(options));
  // Each goes out on its own, as in the window: one that fails does not stop the next.
  session.SubmitBuffer("firmware", queue, BaseParameterJobName, TByteBuffer(block.begin(), block.end()));
  session.SubmitBuffer("firmware", queue, ReprintJobName, TByteBuffer(reprintCommand.begin(), reprintCommand.end()));
  session.SubmitBuffer("firmware", queue, BeepAfterPrintJobName, TByteBuffer(beepCommand.begin(), beepCommand.end()));
  session.WaitForJobs();
}

void RunCutterTest(TRun& run) {
  NoPositionals(run);
  const std::string queueName = RequiredValue(run, "queue");
  const int index = Pick(run, cbbCutterTimes, "count");
  const std::string_view count = Control(cbbCutterTimes).Items.at(static_cast<std::size_t>(index));
  int cuts = 0;
  std::from_chars(count.data(), count.data() + count.size(), cuts);
  TSessionOptions options = SessionOptions(run, ControlName(btnTest_Cutter));
  const std::string queue = CheckedQueue(run, queueName);
  TCliSession& session = StartSession(run, std::move(options));
  session.SubmitBuffer("firmware", queue, CutterTestJobName, CutterTestBlock(cuts));
  session.WaitForJobs();
}

void RunRestart(TRun& run) {
  NoPositionals(run);
  const std::string queueName = RequiredValue(run, "queue");
  TSessionOptions options = SessionOptions(run, ControlName(btnReset));
  const std::string queue = CheckedQueue(run, queueName);
  TCliSession& session = StartSession(run, std::move(options));
  session.SubmitBuffer("firmware", queue, RestartJobName, TByteBuffer(RestartCommand.begin(), RestartCommand.end()));
  session.WaitForJobs();
}

}  // namespace

void RunAction(TRun& run) {
  const std::string_view name = run.Command.Name;
  if (name == "list") return RunList(run);
  if (name == "firmware") return RunFirmware(run);
  if (name == "print") return RunPrint(run);
  if (name == "serial") return RunSerial(run);
  if (name == "factory") return RunFactory(run);
  if (name == "cutter-test") return RunCutterTest(run);
  if (name == "restart") return RunRestart(run);
  if (name == "status") return RunStatus(run);
  if (name == "units") return RunUnits(run);
  if (name == "unit") return RunUnit(run);
  if (name == "bringup") return RunBringUp(run);
  if (name == "db") return RunDb(run);
  static constexpr std::pair<const TDeviceTest*, TControlId> kDevices[] = {
      {&FeedTest, btnFeed}, {&BuzzerTest, btnBuzzer}, {&CutterTest, btnCutter}, {&DrawerTest, btnDrawer}};
  for (const auto& [test, button] : kDevices) {
    if (test->Key == name) return RunDeviceTest(run, *test, button);
  }
  throw ECliError(TExitStatus::Internal, "command \"" + std::string(name) + "\" has no action");
}

}  // namespace talven::cli
