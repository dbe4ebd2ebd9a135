// talven.exe end to end under Wine: the program as a station runs it, its window driven
// by the window driver's clicks, with real parts around it. Wine's winspool reaches this
// test's private scheduler (CUPS_SERVER), whose raw queues feed the virtual printer's
// receiver; a pseudo-terminal mapped to COM1 plays the printer's serial port. A job
// passes when its bytes arrive exactly; its name is checked where Windows would see it,
// in what StartDocPrinterW received (Wine's trace): Wine 8 hands non-ASCII titles to
// CUPS cut short. The virtual printer, mapped to COM3 and behind a queue, answers 读取状态.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/TestFiles.h"
#include "tests/serial/PtyPair.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/CupsdTest.h"
#include "tests/support/DecodedJob.h"
#include "tests/support/FlatJson.h"
#include "tests/vprinter/VprinterHarness.h"
#include "tests/win32app/TalvenOnWine.h"
#include "tests/wine/WineSuiteEnvironment.h"

namespace talven::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr auto kArrival = 30s;  // "eventually", on a loaded machine
const Bytes kDrawerKick{0x1B, 0x70, 0x00, 0x80, 0x80};

// Processes that hold `device` open (the port is free when there are none).
std::vector<std::string> Holders(const std::string& device) {
  std::vector<std::string> holders;
  std::error_code ec;
  for (const auto& process : fs::directory_iterator("/proc", ec)) {
    const std::string pid = process.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", ec)) {
      std::error_code linkError;
      if (fs::read_symlink(fd.path(), linkError) == device) {
        holders.push_back(pid);
        break;
      }
    }
  }
  return holders;
}

std::string ProcFile(const std::string& pid, const char* file) {
  std::ifstream in("/proc/" + pid + "/" + file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text;
}

// Asks `done` every `step` until it holds or `timeout` has passed on the steady clock;
// whether it held.
template <typename Done>
bool WaitUntil(Done done, std::chrono::milliseconds timeout, std::chrono::milliseconds step = 100ms) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
}

// Running, not ended: a process that has exited (a zombie) holds no file either.
bool Running(const std::string& pid) {
  const std::string stat = ProcFile(pid, "stat");
  const std::size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z' && stat[end + 2] != 'X';
}

// Queue names sort so that the start-up selections land on firmware, parallel, USB and
// network in that order. The serial line is COM1, the first port listed and so the one
// selected; Wine then lists the machine's own first serial port (the console here) as
// COM2, which no test selects. COM3 is the virtual printer's serial interface: one printer
// for the whole suite, as mapping a port restarts the Wine server.
class WineWindow : public TCupsdTest {
 protected:
  static void SetUpTestSuite() {
    if (TTalvenOnWine::MissingReason()) return;
    line = std::make_unique<TPtyPair>();
    printer = std::make_unique<TVprinterRun>();
    if (!printer->Start()) throw std::runtime_error("vprinter did not start: " + printer->Out());
    SharedWineSuite()->MapPorts({{"COM1", line->SlavePath()}, {"COM3", fs::canonical(printer->Link()).string()}});
  }
  static void TearDownTestSuite() {
    printer.reset();
    line.reset();
  }

  void SetUp() override {
    if (auto why = TTalvenOnWine::MissingReason()) GTEST_SKIP() << *why;
    TCupsdTest::SetUp();
    if (IsSkipped()) return;
    // Never a click while COM1 might still be the console.
    std::error_code ec;
    ASSERT_EQ(fs::read_symlink(SharedWineSuite()->WineDirectory() / "prefix/dosdevices/com1", ec).string(),
              line->SlavePath());
    firmwarePort = AddQueue("q1-firmware");
    parallelPort = AddQueue("q2-parallel");
    usbPort = AddQueue("q3-usb");
    networkPort = AddQueue("q4-network");
    WriteFile(folder / "receipt.bin", receipt);
    WriteFile(folder / "sub/black.rtt", black);
    line->Receive(1 << 20, 50ms);  // what an earlier test left on the line
  }
  void TearDown() override {
    if (talven) {
      talven->Close();
      talven->WaitForExit(60s);
    }
    talven.reset();
    if (!IsSkipped()) TCupsdTest::TearDown();
  }

  // Over one 16-bit block: it goes out as 65535 bytes and then the rest. Listed after the
  // receipt, so the print tests keep sending that.
  void WriteLongFile() { WriteFile(folder / "z-long.bin", longFile); }

  void Start() {
    talven = std::make_unique<TTalvenOnWine>(*SharedWineSuite(), folder.Path());
    ASSERT_EQ(talven->Text("cbbCOM"), "COM1");
    ASSERT_TRUE(talven->Select("cbbCOMFile", "receipt.bin"));
  }

  // The Windows program's station log in the prefix (%LOCALAPPDATA%\Talven).
  static fs::path StationLogFile() {
    std::error_code ec;
    for (const auto& user : fs::directory_iterator(SharedWineSuite()->WineDirectory() / "prefix/drive_c/users", ec)) {
      const fs::path log = user.path() / "AppData/Local/Talven/station.jsonl";
      if (fs::exists(user.path() / "AppData/Local", ec) && user.path().filename() != "Public") return log;
    }
    return {};
  }

  // The station log's readings ("kind":"status"), oldest first.
  static std::vector<std::map<std::string, std::string>> Readings() {
    std::vector<std::map<std::string, std::string>> readings;
    std::ifstream in(StationLogFile());
    for (std::string text; std::getline(in, text);) {
      const auto json = ParseFlatObject(text);
      if (json && json->count("kind") != 0 && json->at("kind") == "status") readings.push_back(*json);
    }
    return readings;
  }

  // Clicks 读取状态 and waits until the reading has been shown (the control is disabled
  // while it runs) and logged as the `count`th reading.
  void ReadStatus(std::size_t count) {
    talven->Click("btnReadStatus");
    ASSERT_TRUE(WaitUntil([&] { return talven->Enabled("btnReadStatus"); }, kArrival)) << talven->Status();
    ASSERT_TRUE(WaitUntil([&] { return Readings().size() >= count; }, kArrival)) << "the reading's line in the log";
  }
  // Whether the status line turns red (`red`) or plain, waited for: the text is set before
  // the line is painted again.
  bool StatusBecomes(bool red) {
    return WaitUntil([&] { return talven->StatusIsRed() == red; }, kArrival);
  }

  // Waits for `count` jobs in all and returns those that came through `port`.
  std::vector<Bytes> JobsOn(std::uint16_t port, std::size_t count) {
    EXPECT_TRUE(Receiver.WaitForJobs(count, kArrival)) << "jobs expected: " << count;
    std::vector<Bytes> jobs;
    for (const TReceivedJob& job : Receiver.Jobs()) {
      if (job.port == port) jobs.push_back(job.bytes);
    }
    return jobs;
  }

  static std::unique_ptr<TPtyPair> line;
  static std::unique_ptr<TVprinterRun> printer;
  TTempFolder folder;
  const Bytes receipt = Concat(RandomBytes(3000, 3), {0x0D, 0x0A});
  const Bytes longFile = RandomBytes(70'000, 5);
  const Bytes black{0x1D, 0x76, 0x30, 0x00, 0x01, 0x00, 0x01, 0x00, 0xFF};
  std::uint16_t firmwarePort = 0, parallelPort = 0, usbPort = 0, networkPort = 0;
  std::unique_ptr<TTalvenOnWine> talven;
};

std::unique_ptr<TPtyPair> WineWindow::line;
std::unique_ptr<TVprinterRun> WineWindow::printer;

TEST_F(WineWindow, EachPrintTestSendsFileAndDrawerKickOnItsOwnQueue) {
  Start();
  struct TCase {
    const char* Button;
    std::uint16_t* Port;
    const char* JobName;
    const Bytes* File;
  };
  const TCase cases[] = {
      {"btnLPTTest", &parallelPort, "并口打印", &receipt},
      {"btnUSBTest", &usbPort, "USB打印", &receipt},
      {"btnETHTest", &networkPort, "网口打印", &receipt},
      {"btnBlackBlock_Test", &firmwarePort, "黑块测试", &black},
  };
  std::size_t total = 0;
  std::vector<std::string> names;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.JobName);
    talven->Click(c.Button);
    ++total;
    names.push_back(c.JobName);
    const std::vector<Bytes> jobs = JobsOn(*c.Port, total);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0], Concat(*c.File, kDrawerKick));
  }
  EXPECT_EQ(talven->DocumentNames(), names);
  EXPECT_TRUE(talven->Boxes().empty());
  // The status line tells the last action's job: handed to the spooler whole (Windows
  // keeps no printed job to follow further).
  const std::string sent = "黑块测试：已发送 14 字节到 q1-firmware";
  std::string status;
  EXPECT_TRUE(WaitUntil([&] { return (status = talven->Status()).starts_with(sent); }, kArrival)) << status;
}

TEST_F(WineWindow, FirmwareOfAMillionBytesIsChosenValidatedAndDownloaded) {
  // Not a multiple of four: the last three bytes lie outside the word sum.
  const Bytes firmware = ValidFirmware(1'000'003);
  const fs::path file = WriteFile(folder / "fw/firmware.bin", firmware);
  Start();
  talven->ChooseFile(TTalvenOnWine::WindowsPath(file));
  talven->Click("btnChoseFW");
  EXPECT_EQ(talven->Text("edtFirmwareFile"), TTalvenOnWine::WindowsPath(file));
  talven->Click("btnUpdateFW");
  const std::vector<Bytes> jobs = JobsOn(firmwarePort, 1);
  ASSERT_EQ(jobs.size(), 1u);
  ASSERT_EQ(jobs[0].size(), firmware.size() + 6);
  EXPECT_EQ(Bytes(jobs[0].begin(), jobs[0].begin() + 6), (Bytes{0x1F, 0x75, 0x00, 0x0F, 0x42, 0x43}));
  EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), jobs[0].begin() + 6));
  EXPECT_EQ(Decoded(jobs[0]), std::vector<std::string>{"firmware download: 1000003 bytes, valid"});
  EXPECT_EQ(talven->DocumentNames(), std::vector<std::string>{"更新程序"});
  EXPECT_EQ(talven->DialogTypes(), std::vector<std::string>{"Firmware(.bin)"});
  EXPECT_TRUE(talven->Boxes().empty());
}

TEST_F(WineWindow, FactoryParametersGoOutAsThreeJobsInOrder) {
  Start();
  talven->Click("btnSBaseSet");
  // The cutter is not fitted, paper-out reprint on, code page Cp874, 1200 baud.
  talven->Check("chkCutter", false);
  talven->Check("chkReprint", true);
  ASSERT_TRUE(talven->Select("cbbCodePage", "Cp874"));
  ASSERT_TRUE(talven->Select("cbbCPBR", "1200"));
  talven->Click("btnSBaseSet");
  const std::vector<Bytes> jobs = JobsOn(firmwarePort, 6);
  ASSERT_EQ(jobs.size(), 6u);
  EXPECT_EQ(jobs[0], (Bytes{0x1F, 0x73, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00}));
  EXPECT_EQ(jobs[1], (Bytes{0x1F, 0x72, 0x00}));
  EXPECT_EQ(jobs[2], (Bytes{0x1F, 0x74, 0x00}));
  EXPECT_EQ(jobs[3], (Bytes{0x1F, 0x73, 0x06, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2F, 0x00, 0x00}));
  EXPECT_EQ(jobs[4], (Bytes{0x1F, 0x72, 0x01}));
  EXPECT_EQ(jobs[5], (Bytes{0x1F, 0x74, 0x00}));
  EXPECT_EQ(talven->DocumentNames(),
            (std::vector<std::string>{"Base Parameter", "PNPA", "BAP", "Base Parameter", "PNPA", "BAP"}));
}

TEST_F(WineWindow, CutterTestsCountedAndContinuous) {
  Start();
  ASSERT_TRUE(talven->Select("cbbCutterTimes", "500"));
  talven->Click("btnTest_Cutter");
  const std::vector<Bytes> counted = JobsOn(firmwarePort, 1);
  ASSERT_EQ(counted.size(), 1u);
  ASSERT_EQ(counted[0].size(), 2000u);
  for (std::size_t i = 0; i < counted[0].size(); ++i) ASSERT_EQ(counted[0][i], i % 2 == 0 ? 0x1D : 0x56) << i;

  // One cut at once, then one per tick of the 1.5 s timer until the second click.
  talven->Click("btnCutter_Continuous");
  ASSERT_TRUE(Receiver.WaitForJobs(3, kArrival));
  talven->Click("btnCutter_Continuous");
  // Every job the window made reaches the printer; none follows once they have.
  talven->Close();
  ASSERT_EQ(talven->WaitForExit(60s).value_or(-1), 0) << talven->ErrorOutput();
  const std::vector<std::string> names = talven->DocumentNames();
  talven.reset();
  ASSERT_TRUE(Receiver.WaitForJobs(names.size(), kArrival));
  const std::vector<Bytes> jobs = JobsOn(firmwarePort, names.size());
  ASSERT_EQ(jobs.size(), names.size());
  ASSERT_GE(jobs.size(), 3u);
  EXPECT_EQ(names[0], "Cutter Test");
  for (std::size_t i = 1; i < jobs.size(); ++i) {
    EXPECT_EQ(jobs[i], (Bytes{0x1B, 0x69}));
    EXPECT_EQ(names[i], "Cutter_Continuous");
  }
}

// The operator's own mouse: a quick second click is one more click, not a double click
// that the button swallows.
TEST_F(WineWindow, AQuickSecondClickOnAPrintButtonSendsASecondJob) {
  Start();
  talven->MouseClicks("btnLPTTest", 2);
  const std::vector<Bytes> jobs = JobsOn(parallelPort, 2);
  ASSERT_EQ(jobs.size(), 2u);
  for (const Bytes& job : jobs) EXPECT_EQ(job, Concat(receipt, kDrawerKick));
  EXPECT_EQ(talven->DocumentNames(), (std::vector<std::string>{"并口打印", "并口打印"}));
}

TEST_F(WineWindow, AQuickSecondClickStopsTheContinuousCutter) {
  Start();
  talven->MouseClicks("btnCutter_Continuous", 2);
  ASSERT_TRUE(Receiver.WaitForJobs(1, kArrival)) << "the first click starts it with one cut";
  // Had the second click been lost, the 1.5 s timer would cut again within this.
  EXPECT_FALSE(Receiver.WaitForJobs(2, 4s)) << "the cutter went on after the second click";
  talven->Close();
  ASSERT_EQ(talven->WaitForExit(60s).value_or(-1), 0) << talven->ErrorOutput();
  EXPECT_EQ(talven->DocumentNames(), std::vector<std::string>{"Cutter_Continuous"});
  talven.reset();
}

TEST_F(WineWindow, RestartAsksFirstAndSendsOnlyOnOk) {
  Start();
  talven->AnswerBoxes({"cancel", "ok"});
  talven->Click("btnReset");
  talven->Click("btnReset");
  const std::vector<TShownBox> boxes = talven->Boxes(2);
  ASSERT_EQ(boxes.size(), 2u);
  for (const TShownBox& box : boxes) EXPECT_EQ(box, (TShownBox{"信息提示", "确定要重启打印机吗？", true, "ok,cancel"}));
  const std::vector<Bytes> jobs = JobsOn(firmwarePort, 1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0], (Bytes{0x1F, 0x72}));
  EXPECT_EQ(Decoded(jobs[0]), std::vector<std::string>{"restart"});
  EXPECT_EQ(talven->DocumentNames(), std::vector<std::string>{"Reset_Printer"});
}

TEST_F(WineWindow, SerialPrintSendsTheWholeFileThroughTheMappedPort) {
  WriteLongFile();
  Start();
  ASSERT_TRUE(talven->Select("cbbCOMFile", "z-long.bin"));
  ASSERT_TRUE(talven->Select("cbbBaudrate", "115200"));
  talven->Click("btnCOM");
  EXPECT_EQ(talven->Text("btnCOM"), "停止");
  const Bytes received = line->Receive(longFile.size(), 10s);
  EXPECT_TRUE(received == longFile) << "received " << received.size() << " of " << longFile.size() << " bytes";
  // The timer sees the transfer end and closes the port.
  EXPECT_TRUE(WaitUntil([&] { return talven->Text("btnCOM") == "打印"; }, kArrival)) << talven->Text("btnCOM");
  EXPECT_TRUE(talven->Boxes().empty());
}

TEST_F(WineWindow, EachDeviceButtonSendsItsCommandOnTheLineAndToTheFirmwareQueue) {
  Start();
  struct TCase {
    const char* Button;
    Bytes Command;
    const char* JobName;
  };
  const TCase cases[] = {
      {"btnFeed", {0x0D, 0x0A}, "Feed_Test"},
      {"btnBuzzer", {0x1B, 0x42, 0x01, 0x04}, "Cutter_Continuous"},
      {"btnCutter", {0x1B, 0x69}, "Cutter_Continuous"},
      {"btnDrawer", kDrawerKick, "Cutter_Continuous"},
  };
  std::vector<std::string> names;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.JobName);
    talven->Click(c.Button);
    names.push_back(c.JobName);
    EXPECT_EQ(line->Receive(c.Command.size(), 10s), c.Command);
    ASSERT_TRUE(Receiver.WaitForJobs(names.size(), kArrival));
    EXPECT_EQ(Receiver.Jobs()[names.size() - 1].bytes, c.Command);
    EXPECT_TRUE(talven->Enabled(c.Button));
  }
  EXPECT_EQ(talven->DocumentNames(), names);
  EXPECT_TRUE(talven->Boxes().empty());
}

TEST_F(WineWindow, DeviceTestDuringSerialPrintIsRefusedOnTheLineButReachesTheQueue) {
  WriteLongFile();
  Start();
  ASSERT_TRUE(talven->Select("cbbCOMFile", "z-long.bin"));
  talven->Click("btnCOM");  // the line reads nothing, so the transfer stays busy
  talven->Click("btnCutter");
  const std::vector<TShownBox> boxes = talven->Boxes(1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], (TShownBox{"talven", "串口已经打开或被占用！", false, "ok"}));
  const std::vector<Bytes> jobs = JobsOn(firmwarePort, 1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0], (Bytes{0x1B, 0x69}));
  EXPECT_EQ(talven->Text("btnCOM"), "停止") << "the serial print test goes on";
  talven->Click("btnCOM");
  EXPECT_EQ(talven->Text("btnCOM"), "打印");
}

// Closing during a transfer frees the port at once, while jobs that still wait keep the
// program, for as long as the spooler takes; a second close stops that wait, and the jobs
// not delivered are named on its standard error.
TEST_F(WineWindow, ClosingDuringATransferFreesThePortAndNamesUndeliveredJobs) {
  WriteLongFile();
  Start();
  ASSERT_TRUE(talven->Select("cbbCOMFile", "z-long.bin"));
  Cupsd.Pause();  // the print jobs wait on a spooler that does not answer
  talven->Click("btnLPTTest");
  talven->Click("btnCOM");  // the line reads nothing: the transfer is stuck
  std::string program;
  for (const std::string& pid : Holders(line->SlavePath())) {
    if (ProcFile(pid, "cmdline").find("talven.exe") != std::string::npos) program = pid;
  }
  ASSERT_FALSE(program.empty()) << "talven.exe holds the port during the transfer";
  talven->Close();
  bool runningThen = false;
  const bool freed = WaitUntil(
      [&] {
        if (!Holders(line->SlavePath()).empty()) return false;
        runningThen = Running(program);
        return true;
      },
      5s, 25ms);
  EXPECT_TRUE(freed) << "the port is still held after the close";
  EXPECT_TRUE(runningThen) << "the port was freed by the close, while the program still finished its print job";
  talven->Close();
  const std::optional<int> status = talven->WaitForExit(120s);
  Cupsd.Resume();
  EXPECT_EQ(status, 1);
  const std::string errors = talven->ErrorOutput();
  EXPECT_NE(errors.find("talven: finishing 1 print job(s)"), std::string::npos) << errors;
  EXPECT_NE(errors.find("talven: job not delivered: \"并口打印\" to queue \"q2-parallel\""), std::string::npos)
      << errors;
  talven.reset();
  EXPECT_LT(line->Receive(longFile.size(), 500ms).size(), longFile.size()) << "the rest was dropped";
}

TEST_F(WineWindow, ClosingWithJobsWaitingDeliversThemBeforeTheEnd) {
  Start();
  Cupsd.Pause();
  talven->Click("btnETHTest");
  talven->Close();
  Cupsd.Resume();
  EXPECT_EQ(talven->WaitForExit(120s), 0) << talven->ErrorOutput();
  const std::vector<Bytes> jobs = JobsOn(networkPort, 1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0], Concat(receipt, kDrawerKick));
}

// Signing out with a job still waiting: the job goes out and is logged first, as at a
// close, and the program then ends by itself, as Windows expects after WM_ENDSESSION.
TEST_F(WineWindow, SigningOutFinishesAndLogsTheWaitingJobsBeforeTheEnd) {
  Start();
  const fs::path log = StationLogFile();
  std::error_code ec;
  const auto logged = fs::exists(log, ec) ? fs::file_size(log, ec) : 0;
  Cupsd.Pause();
  talven->Click("btnETHTest");
  EXPECT_TRUE(talven->EndSession()) << "the window lets the session end";
  Cupsd.Resume();
  EXPECT_EQ(talven->WaitForExit(120s), 0) << talven->ErrorOutput();
  EXPECT_NE(talven->ErrorOutput().find("talven: finishing 1 print job(s)"), std::string::npos) << talven->ErrorOutput();
  talven.reset();
  const std::vector<Bytes> jobs = JobsOn(networkPort, 1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0], Concat(receipt, kDrawerKick));
  std::ifstream in(log, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(logged));
  const std::string added((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(added.find("\"queue\":\"q4-network\""), std::string::npos) << "the job's line in the station log: " << added;
}

// 读取状态 with the virtual printer behind COM3: who it is and whether it is ready, plain
// when it is and red when not, and a line in the station log for each reading. Only the
// questions reach the printer; no job goes to a spooler.
TEST_F(WineWindow, ReadingThePrinterOnAComPortShowsItsStateInItsColour) {
  Start();
  ASSERT_TRUE(talven->Select("cbbCOM", "COM3"));
  struct TRow {
    const char* Condition;
    const char* Text;
    bool Red;
    const char* NotReady;  // the log line's not_ready ("" when ready)
  };
  // Red first, so that the ready row's plain colour is a change the window has to make.
  const TRow rows[] = {
      {"near-end", "型号 TV-80，固件 2.06.1，序列号 TV8024A00917：纸将尽", true, "near-end"},
      {"ready", "型号 TV-80，固件 2.06.1，序列号 TV8024A00917：就绪", false, ""},
      {"paper-out", "打印机：缺纸", true, "paper-out"},
  };
  std::size_t count = Readings().size();
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Condition);
    ASSERT_TRUE(printer->Say(std::string("state ") + row.Condition,
                             std::string("vprinter: state ") + row.Condition + ", drawer closed"));
    ReadStatus(++count);
    EXPECT_EQ(talven->Status(), row.Text);
    EXPECT_TRUE(StatusBecomes(row.Red)) << "red expected: " << row.Red;
    const auto readings = Readings();
    ASSERT_EQ(readings.size(), count);
    const auto& logged = readings.back();
    EXPECT_EQ(logged.at("interface"), "serial");
    EXPECT_EQ(logged.at("port"), "COM3");
    EXPECT_EQ(logged.at("outcome"), "answered");
    EXPECT_EQ(logged.at("ready"), *row.NotReady == '\0' ? "true" : "false");
    EXPECT_EQ(logged.count("not_ready") != 0 ? logged.at("not_ready") : "", row.NotReady);
    EXPECT_TRUE(logged.at("asked").starts_with("10 04 01")) << logged.at("asked");
    EXPECT_FALSE(logged.at("answer").empty());
  }
  EXPECT_TRUE(Receiver.Jobs().empty());
  EXPECT_TRUE(talven->DocumentNames().empty());
  EXPECT_TRUE(talven->Boxes().empty());
}

// COM1 reads but never answers: no answer, in red, after the first question alone.
TEST_F(WineWindow, APortWithNothingBehindItGivesNoAnswerInRed) {
  Start();
  ASSERT_TRUE(talven->Select("cbbPRT4", ""));  // no network printer to try next
  const std::size_t count = Readings().size();
  ReadStatus(count + 1);
  EXPECT_EQ(talven->Status(), "读取状态：串口 COM1 无应答");
  EXPECT_TRUE(StatusBecomes(true));
  EXPECT_EQ(line->Receive(3, 5s), (Bytes{0x10, 0x04, 0x01}));
  EXPECT_TRUE(line->Receive(1, 200ms).empty()) << "nothing after the unanswered question";
  const auto logged = Readings().back();
  EXPECT_EQ(logged.at("port"), "COM1");
  EXPECT_EQ(logged.at("outcome"), "no-answer");
  EXPECT_EQ(logged.at("answer"), "");
}

// No serial port chosen: the printer behind the network queue is read over TCP at the
// address its port names (on Wine a "CUPS:queue" port, whose device the scheduler tells
// over IPP, so the scheduler listens on TCP for the Windows program).
TEST_F(WineWindow, TheNetworkQueuesPrinterIsReadOverTcp) {
  Cupsd.Stop();
  const std::uint16_t ipp = Cupsd.ListenOnTcp();
  Cupsd.Start();
  Cupsd.AddRawQueue("q5-status", printer->NetworkPort());
  ASSERT_TRUE(printer->Say("state ready", "vprinter: state ready, drawer closed"));
  talven = std::make_unique<TTalvenOnWine>(*SharedWineSuite(), folder.Path(),
                                           std::vector<std::string>{"CUPS_SERVER=127.0.0.1:" + std::to_string(ipp)});
  ASSERT_TRUE(talven->Select("cbbCOM", ""));
  ASSERT_TRUE(talven->Select("cbbPRT4", "q5-status"));
  const std::size_t count = Readings().size();
  ReadStatus(count + 1);
  EXPECT_EQ(talven->Status(), "型号 TV-80，固件 2.06.1，序列号 TV8024A00917：就绪");
  EXPECT_FALSE(talven->StatusIsRed());
  const auto logged = Readings().back();
  EXPECT_EQ(logged.at("interface"), "network");
  EXPECT_EQ(logged.at("queue"), "q5-status");
  EXPECT_EQ(logged.at("host"), "127.0.0.1");
  EXPECT_EQ(logged.at("tcp_port"), std::to_string(printer->NetworkPort()));
  EXPECT_EQ(logged.at("outcome"), "answered");
  EXPECT_TRUE(Cupsd.Jobs("q5-status").empty()) << "the questions went past the spooler";
}

// One station, two programs: the window reads the unit on COM3 and prints on the parallel
// queue; talven-cli.exe, run while the window is open, prints on the USB queue and its step
// joins the same unit, which both programs keep in the prefix's records
// (%LOCALAPPDATA%\Talven\records.sqlite).
TEST_F(WineWindow, TheWindowAndTalvenCliAddToTheSameUnit) {
  Start();
  ASSERT_TRUE(talven->Select("cbbCOM", "COM3"));
  ASSERT_TRUE(printer->Say("state ready", "vprinter: state ready, drawer closed"));
  ReadStatus(Readings().size() + 1);
  ASSERT_TRUE(WaitUntil([&] { return talven->Unit().starts_with("TV8024A00917："); }, kArrival)) << talven->Unit();
  talven->Click("btnLPTTest");
  ASSERT_EQ(JobsOn(parallelPort, 1).size(), 1u);

  const fs::path cli = TWineSuite::WindowsBuild() / "bin" / "talven-cli.exe";
  const fs::path out = folder / "cli.out";
  const fs::path err = folder / "cli.err";
  const auto run = [&](const std::vector<std::string>& args) {
    std::vector<std::string> wineArgs{cli.string()};
    wineArgs.insert(wineArgs.end(), args.begin(), args.end());
    const int status = SharedWineSuite()->RunWine(wineArgs, out.string(), err.string(), {});
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  ASSERT_EQ(run({"print", "--queue", "q3-usb", "--test", "usb", "Z:" + (folder / "receipt.bin").string()}), 0)
      << ReadWholeFile(err);
  const std::vector<Bytes> usb = JobsOn(usbPort, 2);
  ASSERT_EQ(usb.size(), 1u);
  EXPECT_EQ(usb[0], Concat(receipt, kDrawerKick)) << "the window's USB print test, from the command";

  // Both steps under the one unit, each with the program that made it.
  ASSERT_EQ(run({"unit", "TV8024A00917", "--json"}), 0) << ReadWholeFile(err);
  const std::string record = ReadWholeFile(out);
  // The suite's earlier tests read the same printer: its last unit is the one opened here.
  const std::size_t last = record.rfind("{\"unit\":");
  ASSERT_NE(last, std::string::npos) << record;
  const std::string unit = record.substr(last);
  EXPECT_TRUE(Contains(unit, "\"state\":\"open\"")) << unit;
  EXPECT_TRUE(Contains(unit, "\"steps\":2,")) << unit;
  EXPECT_TRUE(Contains(unit, "\"step\":\"print\",\"button\":\"btnLPTTest\",\"program\":\"talven\"")) << unit;
  EXPECT_TRUE(Contains(unit, "\"step\":\"print\",\"button\":\"btnUSBTest\",\"program\":\"talven-cli\"")) << unit;
}

// A program that cannot start (here: no display, so no window) says why on its standard
// error, and in a box where there is a desktop, and ends with status 1, not with the C++
// runtime's abort.
TEST_F(WineWindow, AFailedStartSaysWhyAndEndsWithStatusOne) {
  // Wine starts its desktop with the first program that needs one, in that program's
  // environment: the run's desktop must be up, with its display, before a program without
  // a display would start one that refuses every window after it.
  Start();
  const fs::path program = folder / "sub" / "talven.exe";
  fs::copy_file(TTalvenOnWine::Program(), program);
  const fs::path wine = SharedWineSuite()->WineDirectory();
  const fs::path errors = folder / "start.err";
  const int status = RunProgram({"/usr/bin/env", "-u", "DISPLAY", "WINEPREFIX=" + (wine / "prefix").string(),
                                 "TMPDIR=" + (wine / "tmp").string(), "WINEDEBUG=-all",
                                 "WINEDLLOVERRIDES=mscoree,mshtml=", "/usr/bin/wine", program.string()},
                                {}, errors.string());
  std::ifstream in(errors);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << text;
  EXPECT_TRUE(text.starts_with("talven: CreateWindowExW: ")) << text;
  EXPECT_EQ(text.find("terminate called"), std::string::npos) << text;
}

// The window on the screen, as an operator sees it: kept for the README and a person
// to look at. Its client area is the designed size, the four titles are red, and the unit
// strip draws a unit's line, written into it here as a sample, in the window's text colour.
TEST_F(WineWindow, ScreenshotOfTheWindowShowsTheDesignedClientAreaAndRedTitles) {
  Start();
  const TWindowGeometry& geometry = talven->Geometry();
  EXPECT_EQ(geometry.ClientWidth, 938);
  EXPECT_EQ(geometry.ClientHeight, 588 + 22 + 22);
  // No unit is open: the strip is empty until the records have said so, and then says it.
  const std::string first = talven->Unit();
  EXPECT_TRUE(first.empty() || first == "未识别打印机：请读取状态") << first;
  const std::string unit = "TV8024A00917：固件 √ 打印 3/4 参数 — 切刀 —";
  talven->SetUnitText(unit);
  EXPECT_EQ(talven->Unit(), unit);

  const std::string display = [] {
    std::ifstream in(SharedWineSuite()->WineDirectory() / "display");
    std::string name;
    std::getline(in, name);
    return name;
  }();
  ASSERT_FALSE(display.empty()) << "the Wine run has no display";
  ::setenv("DISPLAY", display.c_str(), 1);
  const fs::path idFile = folder / "window.id";
  ASSERT_EQ(RunProgram({"/usr/bin/xdotool", "search", "--name", "^TALVEN V2\\.06$"}, idFile.string()), 0);
  std::string windowId;
  std::ifstream(idFile) >> windowId;
  ASSERT_FALSE(windowId.empty());
  const fs::path frame = folder / "frame.png";
  const fs::path shot = fs::path(TALVEN_TEST_OUTPUT_DIR) / "talven-window-windows.png";
  const std::string crop = std::to_string(geometry.ClientWidth) + "x" + std::to_string(geometry.ClientHeight) + "+" +
                           std::to_string(geometry.ClientLeft) + "+" + std::to_string(geometry.ClientTop);

  // Pixels of a region of the screenshot that `select` turns white, the others black.
  const auto countPixels = [&](int left, int top, int w, int h, const std::vector<std::string>& select) {
    const fs::path count = folder / "count.txt";
    fs::remove(count);  // RunProgram appends
    const std::string region = std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(left) + "+" +
                               std::to_string(top);
    std::vector<std::string> command{"/usr/bin/convert", shot.string(), "-crop", region, "+repage"};
    command.insert(command.end(), select.begin(), select.end());
    command.insert(command.end(), {"-format", "%[fx:round(mean*w*h)]", "info:"});
    RunProgram(command, count.string());
    long n = -1;
    std::ifstream(count) >> n;
    return n;
  };
  // Pure red ones; dark ones (text in the window's colour, black and the greys at its edges).
  const auto redPixels = [&](int left, int top, int w, int h) {
    return countPixels(left, top, w, h,
                       {"-fill", "black", "+opaque", "#FF0000", "-fill", "white", "-opaque", "#FF0000"});
  };
  const auto darkPixels = [&](int left, int top, int w, int h) {
    return countPixels(left, top, w, h, {"-colorspace", "Gray", "-threshold", "40%", "-negate"});
  };
  // Mapped is not painted: taken again until the last panel's title and the strip's text
  // are drawn, which a loaded machine may take a while to do.
  const auto deadline = std::chrono::steady_clock::now() + kArrival;
  for (;;) {
    ASSERT_EQ(RunProgram({"/usr/bin/import", "-window", windowId, frame.string()}), 0);
    ASSERT_EQ(RunProgram({"/usr/bin/convert", frame.string(), "-crop", crop, "+repage", shot.string()}), 0);
    const bool stripDrawn = darkPixels(8, 612, 400, 18) > 100 && darkPixels(500, 612, 360, 18) == 0;
    if ((redPixels(472 + 8, 312 + 8, 220, 24) > 300 && stripDrawn) || std::chrono::steady_clock::now() > deadline) {
      break;
    }
    std::this_thread::sleep_for(200ms);
  }
  const fs::path size = folder / "size.txt";
  ASSERT_EQ(RunProgram({"/usr/bin/identify", "-format", "%w %h", shot.string()}, size.string()), 0);
  int width = 0, height = 0;
  std::ifstream(size) >> width >> height;
  EXPECT_EQ(width, 938);
  EXPECT_EQ(height, 632);

  // Red pixels inside each title's line of its panel, and none in a stretch of the
  // panel below it.
  struct TTitle {
    const char* Name;
    int PanelLeft, PanelTop;
  };
  for (const TTitle& title : {TTitle{"lbl5", 8, 8}, {"lbl6", 8, 176}, {"lbl11", 472, 8}, {"lbl16", 472, 312}}) {
    SCOPED_TRACE(title.Name);
    EXPECT_GT(redPixels(title.PanelLeft + 8, title.PanelTop + 8, 220, 24), 300);
    EXPECT_EQ(redPixels(title.PanelLeft + 8, title.PanelTop + 40, 220, 24), 0);
  }
  // The unit's line inside the strip's sunken edge, not red, and the strip's face beyond
  // its end (a strip left undrawn is black).
  EXPECT_GT(darkPixels(8, 612, 400, 18), 100);
  EXPECT_EQ(darkPixels(500, 612, 360, 18), 0);
  EXPECT_EQ(redPixels(2, 612, 862, 18), 0);
}

}  // namespace
}  // namespace talven::test
