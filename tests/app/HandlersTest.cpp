// TForm1's handlers on the headless window, where a real spooler or port adds nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app/Main.h"
#include "app/headless/HeadlessFormView.h"
#include "tests/app/TestFiles.h"
#include "tests/serial/PtyPair.h"
#include "tests/support/RecordingSpooler.h"
#include "transport/serial/QueueNotifyChannel.h"

namespace talven::test {
namespace {

using enum TControlId;
using Bytes = std::vector<std::uint8_t>;

class Handlers : public ::testing::Test {
 protected:
  Handlers() {
    spooler.Queues = {"firmware", "parallel", "usb", "network"};
    form.FormCreate();
  }
  // Lets every job handed to the worker run and its result reach the window.
  void Settle() {
    ASSERT_TRUE(form.Jobs().WaitUntilIdle(std::chrono::seconds(10)));
    channel.Drain();
  }
  THeadlessFormView view;
  TRecordingSpooler spooler;
  TQueueNotifyChannel channel;
  TTempFolder folder;
  TForm1 form{view, spooler, channel, TestEnvironment(folder.Path())};
};

TEST(WithFullStop, AppendsUnlessTheTextEndsAtOrBelowAFullStop) {
  struct TCase {
    const char* Text;
    const char* Shown;
  };
  const TCase cases[] = {
      {"Error opening serial port", "Error opening serial port."},
      {"File handle is not a comm handle ", "File handle is not a comm handle "},
      {"Already.", "Already."},
      {"Ends in a dash-", "Ends in a dash-"},
      {"Ends in a slash/", "Ends in a slash/."},
      {"无法打开", "无法打开."},
      {"", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(WithFullStop(c.Text), c.Shown) << c.Text;
}

TEST_F(Handlers, ChoosingAgainAfterCancelPreparesTheSameFileFromDisk) {
  const std::string path = (folder / "fw.bin").string();
  WriteFile(path, ValidFirmware(256));
  view.FileChoices = {path, std::nullopt};
  form.Click(btnChoseFW);
  const Bytes second = ValidFirmware(512);
  WriteFile(path, second);
  form.Click(btnChoseFW);  // cancelled: the field keeps the path, the file is read again
  form.Click(btnUpdateFW);
  Settle();
  ASSERT_EQ(spooler.Jobs.size(), 1u);
  EXPECT_EQ(spooler.Jobs[0].Queue, "firmware");
  EXPECT_EQ(spooler.Jobs[0].Bytes, Concat({0x1F, 0x75, 0x00, 0x00, 0x02, 0x00}, second));
  EXPECT_EQ(view.FileFilters, (std::vector<std::string>{"Firmware(.bin)|*.bin", "Firmware(.bin)|*.bin"}));
}

TEST_F(Handlers, NoFileAtThePathEndsSilently) {
  form.Click(btnChoseFW);  // cancelled with the initial text in the field
  EXPECT_TRUE(view.Boxes.empty());
  form.Click(btnUpdateFW);
  EXPECT_EQ(view.Boxes, (std::vector<TShownBox>{{TBoxKind::Error, "Error", "Need Firmware"}}));
  Settle();
  EXPECT_TRUE(spooler.Jobs.empty());
}

TEST_F(Handlers, ImageStaysTheLastGoodOneOnlyWhileItsPathStands) {
  const std::string good = (folder / "good.bin").string();
  const std::string tiny = (folder / "tiny.bin").string();
  WriteFile(good, ValidFirmware(300));
  WriteFile(tiny, Bytes(100, 0));
  view.FileChoices = {good, tiny};
  form.Click(btnChoseFW);
  form.Click(btnChoseFW);
  EXPECT_EQ(view.Text(edtFirmwareFile), "");
  form.Click(btnUpdateFW);
  Settle();
  EXPECT_TRUE(spooler.Jobs.empty()) << "a refused file leaves nothing to download";
  ASSERT_EQ(view.Boxes.size(), 2u);
  EXPECT_EQ(view.Boxes[0].Text, "Invalid Firmware");
  EXPECT_EQ(view.Boxes[1].Text, "Need Firmware");
}

// A file that exists but cannot be read must not leave an empty image behind that a
// download would send.
TEST_F(Handlers, UnreadableFirmwareFileClearsPathAndImage) {
  std::string unreadable;
  if (getuid() != 0) {
    unreadable = (folder / "locked.bin").string();
    WriteFile(unreadable, ValidFirmware(256));
    std::filesystem::permissions(unreadable, std::filesystem::perms::none);
  } else {
    // Root opens any file; a write-only kernel attribute is a regular file whose read fails.
    for (const char* candidate : {"/sys/kernel/mm/ksm/run", "/sys/bus/pci/rescan", "/sys/power/state"}) {
      std::error_code ec;
      const auto status = std::filesystem::status(candidate, ec);
      if (!ec && (status.permissions() & std::filesystem::perms::owner_read) == std::filesystem::perms::none) {
        unreadable = candidate;
        break;
      }
    }
    if (unreadable.empty()) GTEST_SKIP() << "no unreadable regular file can be made here";
  }
  const std::string good = (folder / "good.bin").string();
  WriteFile(good, ValidFirmware(256));
  view.FileChoices = {good, unreadable};
  form.Click(btnChoseFW);
  form.Click(btnChoseFW);
  ASSERT_EQ(view.Boxes.size(), 1u);
  EXPECT_EQ(view.Boxes[0].Kind, TBoxKind::Error);
  EXPECT_EQ(view.Boxes[0].Caption, "talven");
  EXPECT_NE(view.Boxes[0].Text.find(unreadable), std::string::npos) << view.Boxes[0].Text;
  EXPECT_EQ(view.Text(edtFirmwareFile), "");
  EXPECT_EQ(form.FirmwareImage.Size(), 0u);
  form.Click(btnUpdateFW);
  Settle();
  EXPECT_TRUE(spooler.Jobs.empty());
  EXPECT_EQ(view.Boxes.back().Text, "Need Firmware");
}

TEST_F(Handlers, PrintTestWithoutFileSelectionReportsAndSendsNothing) {
  form.Click(btnETHTest);  // no *.bin beside the program: the list has no selection
  ASSERT_EQ(view.Boxes.size(), 1u);
  EXPECT_EQ(view.Boxes[0].Kind, TBoxKind::Error);
  Settle();
  EXPECT_TRUE(spooler.Calls.empty());
}

TEST_F(Handlers, PrintTestPassesAnEmptyQueueNameThrough) {
  WriteFile(folder / "a.bin", {0x41});
  view.Clear(cbbPRT2);
  view.Append(cbbLPTFile, "a.bin", (folder / "a.bin").string());
  view.SetItemIndex(cbbLPTFile, 0);
  form.Click(btnLPTTest);
  Settle();
  EXPECT_EQ(spooler.Calls, std::vector<std::string>{"Open()"});
  EXPECT_EQ(view.Boxes, (std::vector<TShownBox>{{TBoxKind::Plain, "talven", "打开打印机失败！"}}));
}

TEST_F(Handlers, DeviceTestDuringSerialPrintGoesToTheFirmwareQueueOnly) {
  form.SerialPrintActive = true;
  form.Click(btnBuzzer);
  Settle();
  EXPECT_EQ(view.Boxes, (std::vector<TShownBox>{{TBoxKind::Plain, "talven", "串口已经打开或被占用！"}}));
  ASSERT_EQ(spooler.Jobs.size(), 1u);
  EXPECT_EQ(spooler.Jobs[0].Name, "Cutter_Continuous");
  EXPECT_EQ(spooler.Jobs[0].Bytes, (Bytes{0x1B, 0x42, 0x01, 0x04}));
  EXPECT_TRUE(view.Enabled(btnBuzzer));
}

TEST_F(Handlers, DeviceTestWithoutSerialPortReportsAndSendsNothing) {
  form.Click(btnFeed);
  ASSERT_EQ(view.Boxes.size(), 1u);
  EXPECT_EQ(view.Boxes[0].Text, "Error opening serial port.");
  Settle();
  EXPECT_TRUE(spooler.Jobs.empty());
  EXPECT_TRUE(view.Enabled(btnFeed)) << "the button is enabled again after the failure";
}

TEST_F(Handlers, JobsWithoutFirmwareQueueSelectionSendNothingAndShowNothing) {
  view.SetItemIndex(cbbDriver, -1);
  form.Click(btnSBaseSet);
  form.Click(btnTest_Cutter);
  form.Click(btnCutter_Continuous);
  form.Tick(TTimerId::tmrCutter);
  Settle();
  EXPECT_TRUE(spooler.Calls.empty());
  EXPECT_TRUE(view.Boxes.empty());
}

TEST_F(Handlers, ContinuousCutterTwoQuickClicksSendOneCut) {
  form.Click(btnCutter_Continuous);
  form.Click(btnCutter_Continuous);
  Settle();
  ASSERT_EQ(spooler.Jobs.size(), 1u);
  EXPECT_EQ(spooler.Jobs[0].Bytes, (Bytes{0x1B, 0x69}));
  EXPECT_FALSE(view.TimerRunning(TTimerId::tmrCutter));
}

}  // namespace
}  // namespace talven::test

namespace talven::test {
namespace {

// A spooler that hangs in Open until the test lets it go, as a stopped scheduler or an
// offline network printer does; what gets through is recorded.
class TGatedSpooler : public Spooler {
 public:
  explicit TGatedSpooler(Spooler& inner) : inner_(inner) {}
  ~TGatedSpooler() override { Release(); }
  std::vector<std::string> ListQueues() override { return inner_.ListQueues(); }
  std::unique_ptr<PrinterHandle> Open(const std::string& queue) override {
    std::unique_lock lock(mutex_);
    ++opensWaiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    --opensWaiting_;
    return inner_.Open(queue);
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // True once a job is stuck in Open.
  bool WaitForHang() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return opensWaiting_ > 0; });
  }

 private:
  Spooler& inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  int opensWaiting_ = 0;
};

class HungSpooler : public ::testing::Test {
 protected:
  HungSpooler() {
    recorder.Queues = {"firmware", "parallel", "usb", "network"};
    WriteFile(folder / "receipt.bin", {0x41, 0x42});
    form.FormCreate();
  }
  void Settle() {
    ASSERT_TRUE(form.Jobs().WaitUntilIdle(std::chrono::seconds(10)));
    channel.Drain();
  }
  std::vector<std::string> JobNames() const {
    std::vector<std::string> names;
    for (const TRecordedJob& job : recorder.Jobs) names.push_back(job.Name + "@" + job.Queue);
    return names;
  }

  THeadlessFormView view;
  TRecordingSpooler recorder;
  TGatedSpooler spooler{recorder};
  TQueueNotifyChannel channel;
  TTempFolder folder;
  TForm1 form{view, spooler, channel, TestEnvironment(folder.Path())};
};

TEST_F(HungSpooler, ClicksReturnAtOnceAndTheirJobsRunInClickOrderOnceItAnswers) {
  view.SetItemIndex(cbbPRT3, -1);  // the USB test's queue cannot be opened
  for (TControlId button : {btnSBaseSet, btnLPTTest, btnReset, btnUSBTest, btnTest_Cutter}) form.Click(button);
  ASSERT_TRUE(spooler.WaitForHang());
  EXPECT_EQ(form.Jobs().Waiting(), 7u);
  const TShownBox question{TBoxKind::Question, "信息提示", "确定要重启打印机吗？"};
  EXPECT_EQ(view.Boxes, std::vector<TShownBox>{question}) << "nothing is reported before the job has ended";
  spooler.Release();
  Settle();
  EXPECT_EQ(JobNames(), (std::vector<std::string>{"Base Parameter@firmware", "PNPA@firmware", "BAP@firmware",
                                                  "并口打印@parallel", "Reset_Printer@firmware",
                                                  "Cutter Test@firmware"}));
  EXPECT_EQ(view.Boxes, (std::vector<TShownBox>{question, {TBoxKind::Plain, "talven", "打开打印机失败！"}}));
}

TEST_F(HungSpooler, ContinuousCutterAddsNoCutWhileThePreviousOneWaits) {
  form.Click(btnCutter_Continuous);
  ASSERT_TRUE(spooler.WaitForHang());
  for (int tick = 0; tick < 5; ++tick) form.Tick(TTimerId::tmrCutter);
  EXPECT_EQ(form.Jobs().Waiting(), 1u);
  spooler.Release();
  Settle();
  form.Tick(TTimerId::tmrCutter);
  Settle();
  EXPECT_EQ(JobNames(), (std::vector<std::string>{"Cutter_Continuous@firmware", "Cutter_Continuous@firmware"}));
}

TEST_F(HungSpooler, FinishingAtTheEndRunsWhatWaitsOrNamesWhatWasNotDelivered) {
  view.SetItemIndex(cbbPRT4, -1);
  form.Click(btnLPTTest);
  form.Click(btnETHTest);  // no queue: cannot be delivered
  form.Click(btnReset);
  ASSERT_TRUE(spooler.WaitForHang());
  // An impatient end: everything that waited is named, the one in the spooler too.
  EXPECT_EQ(form.FinishJobs([this] { channel.Drain(); }, [] { return true; }).Undelivered,
            (std::vector<TJobNote>{{"并口打印", "parallel"}, {"网口打印", ""}, {"Reset_Printer", "firmware"}}));
  EXPECT_EQ(form.Jobs().Submit({{}, [](Spooler&, TJobProgress&) { return TRawJobResult{}; }, {}}), 0u)
      << "no job is taken after the end";
  spooler.Release();
}

TEST_F(HungSpooler, FinishingPatientlyDeliversTheRestAndNamesOnlyTheFailures) {
  view.SetItemIndex(cbbPRT4, -1);
  form.Click(btnLPTTest);
  form.Click(btnETHTest);
  form.Click(btnReset);
  ASSERT_TRUE(spooler.WaitForHang());
  std::thread release([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    spooler.Release();
  });
  EXPECT_EQ(form.FinishJobs([this] { channel.Drain(); }, {}).Undelivered, (std::vector<TJobNote>{{"网口打印", ""}}));
  release.join();
  EXPECT_EQ(JobNames(), (std::vector<std::string>{"并口打印@parallel", "Reset_Printer@firmware"}));
}

TEST(HandlersTitle, BoxesCarryTheProgramFilesName) {
  THeadlessFormView view;
  TRecordingSpooler spooler;
  TQueueNotifyChannel channel;
  TTempFolder folder;
  TForm1 form{view, spooler, channel, TestEnvironment(folder.Path(), {}, "")};
  form.FormCreate();
  form.SerialPrintActive = true;
  form.Click(btnDrawer);
  form.Click(btnETHTest);  // no test file: an error escapes the handler
  ASSERT_EQ(view.Boxes.size(), 2u);
  const std::string program = ExecutablePath().stem().string();
  EXPECT_EQ(program, "talven_handler_tests");
  EXPECT_EQ(view.Boxes[0].Caption, program);
  EXPECT_EQ(view.Boxes[1].Caption, program);
}

// The short waits hold the window's thread where the component needs them: 50 ms between
// the serial print test's open and its write; 5 ms before and 10 ms after a device
// command's write.
TEST_F(Handlers, SerialWaitsSitBetweenOpenWriteAndClose) {
  TPtyPair pty;
  view.Append(cbbCOM, "ttyPTY", pty.SlavePath());
  view.SetItemIndex(cbbCOM, 0);
  const Bytes file = RandomBytes(3000, 9);
  WriteFile(folder / "receipt.bin", file);
  view.Append(cbbCOMFile, "receipt.bin", (folder / "receipt.bin").string());
  view.SetItemIndex(cbbCOMFile, 0);
  struct TMoment {
    std::chrono::milliseconds Wait;
    bool PortOpen;
    std::size_t OnTheLine;
  };
  std::vector<TMoment> moments;
  view.OnSleep = [&](std::chrono::milliseconds wait) {
    if (wait == std::chrono::milliseconds(1)) {
      // The grace wait: let the write thread take the command however busy the machine.
      TQueueNotifyChannel idle;
      idle.RunUntil([&] { return form.cm1.TransmitIdle(); }, std::chrono::seconds(10));
      return;
    }
    // Before the write nothing may be on the line; after it, reading would take the
    // bytes the test checks at the end.
    const bool beforeWrite = wait != std::chrono::milliseconds(10);
    moments.push_back({wait, !TPtyPair::Lockable(pty.SlavePath()),
                       beforeWrite ? pty.Receive(1, std::chrono::milliseconds(0)).size() : 0});
  };

  form.Click(btnCOM);
  ASSERT_EQ(moments.size(), 1u);
  EXPECT_EQ(moments[0].Wait, std::chrono::milliseconds(50));
  EXPECT_TRUE(moments[0].PortOpen);
  EXPECT_EQ(moments[0].OnTheLine, 0u) << "the file is handed over only after the wait";
  EXPECT_EQ(pty.Receive(file.size(), std::chrono::seconds(5)), file);
  form.Click(btnCOM);  // stop

  moments.clear();
  form.Click(btnFeed);
  ASSERT_EQ(moments.size(), 2u);
  EXPECT_EQ(moments[0].Wait, std::chrono::milliseconds(5));
  EXPECT_TRUE(moments[0].PortOpen);
  EXPECT_EQ(moments[0].OnTheLine, 0u) << "the command is written after the 5 ms wait";
  EXPECT_EQ(moments[1].Wait, std::chrono::milliseconds(10));
  EXPECT_TRUE(moments[1].PortOpen) << "the port closes after the 10 ms wait";
  EXPECT_EQ(pty.Receive(2, std::chrono::seconds(5)), (Bytes{0x0D, 0x0A}));
  EXPECT_TRUE(TPtyPair::Lockable(pty.SlavePath())) << "closed at the end";
}

TEST_F(Handlers, ATestFileThatIsNoLongerARegularFileIsRefusedWithoutWaiting) {
  // Listed at start-up, then replaced by a FIFO: opening it blocking would wait for a
  // writer for ever.
  const std::filesystem::path file = folder / "receipt.bin";
  WriteFile(file, {0x41});
  view.Append(cbbLPTFile, "receipt.bin", file.string());
  view.SetItemIndex(cbbLPTFile, 0);
  std::filesystem::remove(file);
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  form.Click(btnLPTTest);
  Settle();
  ASSERT_EQ(view.Boxes.size(), 1u);
  EXPECT_EQ(view.Boxes[0].Kind, TBoxKind::Error);
  EXPECT_NE(view.Boxes[0].Text.find("Not a regular file"), std::string::npos) << view.Boxes[0].Text;
  EXPECT_TRUE(spooler.Calls.empty());
}

// Installed as the package lays it out, the program also lists the station's folder,
// after its own files, and sends a file from the folder it was found in.
TEST(HandlersTestFiles, TheStationFolderFollowsTheProgramsOwnAndItsFilesAreSentFromThere) {
  TTempFolder root;
  const std::filesystem::path program = root / "usr/lib/talven";
  const std::filesystem::path station = root / "var/lib/talven/tests";
  WriteFile(program / "samples/receipt.bin", {0x01});
  WriteFile(program / "black.rtt", {0x02});
  WriteFile(station / "receipt.bin", {0x03});  // the same name: listed twice
  WriteFile(station / "line7.bin", {0x04});
  WriteFile(station / "sub/line7-black.rtt", {0x05});
  THeadlessFormView view;
  TRecordingSpooler spooler;
  spooler.Queues = {"firmware", "parallel"};
  TQueueNotifyChannel channel;
  TForm1 form{view, spooler, channel, TestEnvironment(program)};
  form.FormCreate();

  const std::vector<std::string> bin{"receipt.bin", "line7.bin", "receipt.bin"};
  for (TControlId list : {cbbCOMFile, cbbLPTFile, cbbUSBFile, cbbETHFile}) EXPECT_EQ(view.Items(list), bin);
  EXPECT_EQ(view.ItemValue(cbbLPTFile, 0), (program / "samples/receipt.bin").string());
  EXPECT_EQ(view.ItemValue(cbbLPTFile, 2), (station / "receipt.bin").string());
  EXPECT_EQ(view.Items(cbbBlackBlock), (std::vector<std::string>{"black.rtt", "line7-black.rtt"}));

  const Bytes kick{0x1B, 0x70, 0x00, 0x80, 0x80};
  view.SetItemIndex(cbbLPTFile, 2);
  form.Click(btnLPTTest);
  view.SetItemIndex(cbbBlackBlock, 1);
  form.Click(btnBlackBlock_Test);
  ASSERT_TRUE(form.Jobs().WaitUntilIdle(std::chrono::seconds(10)));
  channel.Drain();
  EXPECT_TRUE(view.Boxes.empty());
  ASSERT_EQ(spooler.Jobs.size(), 2u);
  EXPECT_EQ(spooler.Jobs[0].Bytes, Concat({0x03}, kick));
  EXPECT_EQ(spooler.Jobs[1].Bytes, Concat({0x05}, kick));
}

}  // namespace
}  // namespace talven::test
