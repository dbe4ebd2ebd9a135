// 读取状态 on the real window: the virtual printer asked over its pseudo-terminal (the
// port chosen in 串口) or behind the network queue of a private scheduler. Each state's
// text and colour on the status line and its line in the station log; no answer, an
// answer that is no printer's, a queue that cannot answer, a reading refused during a
// serial print test, and a serial action that takes the port from a reading.
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "records/RecordsQuery.h"
#include "records/UnitRecords.h"
#include "tests/app/TestFiles.h"
#include "tests/support/ChildProcess.h"
#include "tests/app/WindowHarness.h"
#include "tests/firmware/FirmwareFileMaker.h"
#include "tests/support/CupsdTest.h"
#include "tests/support/FlatJson.h"
#include "tests/vprinter/VprinterHarness.h"
#include "transport/spooler/CupsSpooler.h"

namespace talven::test {
namespace {

using enum TControlId;
using TJson = std::map<std::string, std::string>;

// A serial line with nothing behind it that answers: the test reads what arrives.
class TSilentLine {
 public:
  TSilentLine() {
    char name[128] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    path_ = name;
  }
  ~TSilentLine() {
    ::close(slave_);
    ::close(master_);
  }
  const std::string& Path() const { return path_; }
  Bytes& Take() {
    std::uint8_t buffer[4096];
    for (ssize_t n; (n = ::read(master_, buffer, sizeof buffer)) > 0;) taken_.insert(taken_.end(), buffer, buffer + n);
    return taken_;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  Bytes taken_;
};

class ReadStatusEndToEnd : public TCupsdTest {
 protected:
  void SetUp() override {
    TCupsdTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(printer.Start()) << printer.Out();
    spooler = std::make_unique<TCupsSpooler>();
  }
  void TearDown() override {
    window.reset();
    printer.Stop();
    TCupsdTest::TearDown();
  }

  // The window with the given serial port (none: the station has none) and the queues
  // made so far.
  void OpenWindow(std::optional<std::string> port) {
    window = std::make_unique<TWindowHarness>(*spooler, folder.Path(), [port](std::vector<TSerialPortName>& ports) {
      if (port) ports = {{"ttyVPRN0", *port}};
    });
  }
  // The network queue and the others beside it, sorted so that 网口 selects q4-network.
  void AddQueues() {
    AddQueue("q1-firmware");
    AddQueue("q2-parallel");
    Cupsd.AddQueueOnDevice("q3-usb", "usb://Example/TV-80?serial=TV8024A00917");
    Cupsd.AddRawQueue("q4-network", printer.NetworkPort());
  }

  // Clicks 读取状态 and waits until the reading has been shown.
  void ReadStatus() {
    window->Click(btnReadStatus);
    ASSERT_TRUE(TWindowHarness::RunUntil([&] { return window->view.Enabled(btnReadStatus); },
                                         std::chrono::seconds(30)));
  }
  std::vector<TJson> Readings() const {
    std::vector<TJson> lines;
    std::istringstream in(ReadWholeFile(folder.Path() / "state" / "station.jsonl"));
    for (std::string line; std::getline(in, line);) {
      const std::optional<TJson> json = ParseFlatObject(line);
      EXPECT_TRUE(json) << line;
      if (json && json->count("kind") != 0 && json->at("kind") == "status") lines.push_back(*json);
    }
    return lines;
  }
  std::vector<TJson> ReadingsWritten(std::size_t count) {
    EXPECT_TRUE(window->form.StationLog().WaitUntilWritten(std::chrono::seconds(10)));
    std::vector<TJson> lines = Readings();
    EXPECT_EQ(lines.size(), count);
    return lines;
  }

  std::vector<TUnitRow> Units() {
    TSqliteConnection db(RecordsFile(folder.Path() / "state"), std::chrono::seconds(2), true);
    return ListUnits(db, {});
  }

  TVprinterRun printer;
  TTempFolder folder;
  std::unique_ptr<TCupsSpooler> spooler;
  std::unique_ptr<TWindowHarness> window;
};

TEST_F(ReadStatusEndToEnd, EachStateShowsWhoThePrinterIsAndWhetherItIsReady) {
  OpenWindow(printer.Link().string());
  struct TRow {
    const char* Condition;
    const char* Text;
    bool Red;
    const char* NotReady;  // the log line's not_ready ("" when ready)
  };
  const TRow rows[] = {
      {"ready", "型号 TV-80，固件 2.06.1，序列号 TV8024A00917：就绪", false, ""},
      {"near-end", "型号 TV-80，固件 2.06.1，序列号 TV8024A00917：纸将尽", true, "near-end"},
      {"paper-out", "打印机：缺纸", true, "paper-out"},
      {"cover-open", "打印机：开盖", true, "cover-open"},
      {"cutter-error", "打印机：切刀错误", true, "cutter-error"},
      {"offline", "打印机：离线", true, "offline"},
  };
  std::size_t count = 0;
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Condition);
    ASSERT_TRUE(printer.Say(std::string("state ") + row.Condition,
                            std::string("vprinter: state ") + row.Condition + ", drawer closed"));
    ReadStatus();
    EXPECT_EQ(window->Status(), row.Text);
    EXPECT_EQ(window->StatusIsRed(), row.Red);
    const std::vector<TJson> lines = ReadingsWritten(++count);
    if (lines.size() != count) continue;
    const TJson& line = lines.back();
    EXPECT_EQ(line.at("button"), "btnReadStatus");
    EXPECT_EQ(line.at("interface"), "serial");
    EXPECT_EQ(line.at("port"), "ttyVPRN0");
    EXPECT_EQ(line.at("baud"), "19200");
    EXPECT_EQ(line.at("outcome"), "answered");
    EXPECT_EQ(line.at("ready"), *row.NotReady == '\0' ? "true" : "false");
    EXPECT_EQ(line.count("not_ready") != 0 ? line.at("not_ready") : "", row.NotReady);
    EXPECT_EQ(line.count("program"), 0u) << "the window's own line";
  }
  // Nothing but questions went to the printer, and nothing to a spooler. Only whole
  // lines are judged: the printer may still be writing its last.
  std::istringstream out(printer.WholeLines());
  for (std::string logged; std::getline(out, logged);) {
    if (!logged.starts_with("[")) continue;
    EXPECT_TRUE(Contains(logged, "] real-time status ") || Contains(logged, "] printer ID ") ||
                Contains(logged, "] end of job"))
        << logged;
  }
  EXPECT_TRUE(Receiver.Jobs().empty());
  EXPECT_TRUE(window->boxes.Seen.empty());
}

TEST_F(ReadStatusEndToEnd, ThePortWithNothingBehindItShowsNoAnswerInRed) {
  TSilentLine line;
  OpenWindow(line.Path());
  window->Select(cbbBaudrate, "9600");
  ReadStatus();
  EXPECT_EQ(window->Status(), "读取状态：串口 ttyVPRN0 无应答");
  EXPECT_TRUE(window->StatusIsRed());
  EXPECT_EQ(line.Take(), (Bytes{0x10, 0x04, 0x01})) << "the first question, and nothing else";
  const std::vector<TJson> lines = ReadingsWritten(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("outcome"), "no-answer");
  EXPECT_EQ(lines[0].at("baud"), "9600");
  EXPECT_EQ(lines[0].at("answer"), "");
}

TEST_F(ReadStatusEndToEnd, ASerialPortThatDoesNotAnswerHandsOverToTheNetworkQueue) {
  AddQueues();
  TSilentLine line;
  OpenWindow(line.Path());
  ReadStatus();
  EXPECT_EQ(window->Status(), "读取状态：串口 ttyVPRN0 无应答，经网口读取：型号 TV-80，固件 2.06.1，序列号 TV8024A00917：就绪");
  EXPECT_FALSE(window->StatusIsRed());
  const std::vector<TJson> lines = ReadingsWritten(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].at("outcome"), "no-answer");
  EXPECT_EQ(lines[1].at("interface"), "network");
  EXPECT_EQ(lines[1].at("queue"), "q4-network");
  EXPECT_EQ(lines[1].at("host"), "127.0.0.1");
  EXPECT_EQ(lines[1].at("tcp_port"), std::to_string(printer.NetworkPort()));
  EXPECT_EQ(lines[0].at("action"), lines[1].at("action")) << "one click";
  EXPECT_TRUE(Cupsd.Jobs("q4-network").empty()) << "the questions went past the spooler";
  // The network queue is not the station's identity path: the printer read there opens
  // no unit.
  ASSERT_TRUE(window->form.Records().WaitUntilWritten(std::chrono::seconds(10)));
  EXPECT_TRUE(Units().empty());
}

TEST_F(ReadStatusEndToEnd, WithoutASerialPortTheNetworkQueuesPrinterIsRead) {
  AddQueues();
  OpenWindow(std::nullopt);
  ASSERT_TRUE(printer.Say("state paper-out", "vprinter: state paper-out, drawer closed"));
  ReadStatus();
  EXPECT_EQ(window->Status(), "打印机：缺纸");
  EXPECT_TRUE(window->StatusIsRed());

  // A queue on a USB port cannot carry an answer: said at once.
  window->Select(cbbPRT4, "q3-usb");
  ReadStatus();
  EXPECT_EQ(window->Status(), "读取状态：打印队列 q3-usb 接在USB 口上，经打印队列不能读取");
  EXPECT_TRUE(window->StatusIsRed());
  const std::vector<TJson> lines = ReadingsWritten(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].at("outcome"), "no-path");
  EXPECT_EQ(lines[1].at("device"), "usb://Example/TV-80?serial=TV8024A00917");
  EXPECT_EQ(lines[1].at("asked"), "");

  window->Select(cbbPRT4, "");
  ReadStatus();
  EXPECT_EQ(window->Status(), "读取状态：未选择串口或网口打印机");
}

TEST_F(ReadStatusEndToEnd, AnAnswerThatIsNoPrintersShowsInRed) {
  OpenWindow(printer.Link().string());
  ASSERT_TRUE(printer.Say("fault garbled", "vprinter: fault garbled"));
  ReadStatus();
  EXPECT_EQ(window->Status(), "读取状态：串口 ttyVPRN0 应答无效（不是打印机的应答）");
  EXPECT_TRUE(window->StatusIsRed());
  const std::vector<TJson> lines = ReadingsWritten(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("outcome"), "bad-answer");
  EXPECT_EQ(lines[0].at("answer"), "ED");
}

TEST_F(ReadStatusEndToEnd, NoReadingDuringASerialPrintTest) {
  TSilentLine line;
  WriteFile(folder / "long.bin", RandomBytes(200'000, 7));
  OpenWindow(line.Path());
  window->Select(cbbBaudrate, "115200");
  // The line is not read: the print test holds the port until it is stopped.
  window->Click(btnCOM);
  ASSERT_TRUE(window->form.SerialPrintActive);
  window->Click(btnReadStatus);
  EXPECT_EQ(window->Status(), "读取状态：串口打印测试中，不读取");
  EXPECT_FALSE(window->StatusIsRed());
  EXPECT_TRUE(window->view.Enabled(btnReadStatus));
  window->Click(btnCOM);
  const Bytes& sent = line.Take();
  EXPECT_EQ(std::string(sent.begin(), sent.end()), ReadWholeFile(folder / "long.bin").substr(0, sent.size()))
      << "the line carried the file's bytes, no question among them";
  EXPECT_TRUE(Readings().empty());
}

TEST_F(ReadStatusEndToEnd, ADeviceTestTakesThePortFromAReading) {
  AddQueues();
  TSilentLine line;
  OpenWindow(line.Path());
  window->Click(btnReadStatus);
  ASSERT_TRUE(TWindowHarness::RunUntil([&] { return line.Take().size() >= 3; }));
  // The reading waits for an answer that never comes; the drawer test needs the port now.
  window->Click(btnDrawer);
  ASSERT_TRUE(TWindowHarness::RunUntil([&] { return line.Take().size() >= 8; }));
  EXPECT_EQ(line.Take(), (Bytes{0x10, 0x04, 0x01, 0x1B, 0x70, 0x00, 0x80, 0x80}));
  EXPECT_TRUE(window->boxes.Seen.empty()) << "the port was free for the drawer test";
  ASSERT_TRUE(window->Settle());
  ASSERT_TRUE(TWindowHarness::RunUntil([&] { return window->view.Enabled(btnReadStatus); }));
  const std::vector<TJson> lines = ReadingsWritten(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("outcome"), "stopped");
  ASSERT_TRUE(Receiver.WaitForJobs(1, std::chrono::seconds(20)));
  EXPECT_EQ(Receiver.Jobs()[0].bytes, (Bytes{0x1B, 0x70, 0x00, 0x80, 0x80})) << "the drawer test's job, and no reading's";
}

// The window identifies the unit with 读取状态 over the port chosen in 串口, prints on two
// interfaces, and both steps belong to that unit; talven-cli, reading the same port, adds
// its reading to it, and shows the unit's record.
TEST_F(ReadStatusEndToEnd, TheUnitReadOnTheSerialPortHoldsWhatTheWindowPrints) {
  AddQueues();
  WriteFile(folder / "票据.bin", Bytes{0x1B, 0x40, 'O', 'K', '\n'});
  OpenWindow(printer.Link().string());
  ReadStatus();
  ASSERT_TRUE(window->form.Records().WaitUntilWritten(std::chrono::seconds(10)));
  window->Select(cbbLPTFile, "票据.bin");
  window->Click(btnLPTTest);
  window->Select(cbbETHFile, "票据.bin");
  window->Click(btnETHTest);
  ASSERT_TRUE(window->Settle());
  ASSERT_TRUE(Receiver.WaitForJobs(1, std::chrono::seconds(20)));
  // The network job's outcome is followed to its end before the records have it whole.
  ASSERT_TRUE(TWindowHarness::RunUntil(
      [&] {
        window->form.Records().WaitUntilWritten(std::chrono::milliseconds(100));
        const std::vector<TUnitRow> units = Units();
        return units.size() == 1 && units[0].StepsDone == 2;
      },
      std::chrono::seconds(30)));
  // The strip shows the unit and its two print tests, assumed: neither path was read.
  ASSERT_TRUE(TWindowHarness::RunUntil([&] { return window->Unit().find("打印 2/4") != std::string::npos; }))
      << window->Unit();
  EXPECT_EQ(window->Unit(), "TV8024A00917：固件 — 打印 2/4△ 参数 — 切刀 —");
  EXPECT_FALSE(window->UnitIsRed());

  // talven-cli on the same station: its records where the window keeps them.
  const std::filesystem::path state = folder.Path() / "xdg";
  std::filesystem::create_directories(state);
  std::filesystem::create_directory_symlink(folder.Path() / "state", state / "talven");
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  setenv("TALVEN_SERIAL_PORTS", printer.Link().c_str(), 1);
  const std::string out = (folder.Path() / "cli.out").string();
  ASSERT_EQ(RunProgram({TALVEN_CLI_PATH, "status", "--port", "ttyVPRN0"}, out), 0) << ReadWholeFile(out);
  ASSERT_EQ(RunProgram({TALVEN_CLI_PATH, "unit", "TV8024A00917"}, out), 0) << ReadWholeFile(out);
  unsetenv("TALVEN_SERIAL_PORTS");
  unsetenv("XDG_STATE_HOME");
  const std::string shown = ReadWholeFile(out);
  EXPECT_TRUE(Contains(shown, "print (并口打印) to q2-parallel, 票据.bin")) << shown;
  EXPECT_TRUE(Contains(shown, "print (网口打印) to q4-network, 票据.bin")) << shown;
  EXPECT_EQ(CountOf(shown, "reading on serial:ttyVPRN0"), 2u) << "the window's and talven-cli's";

  TSqliteConnection db(RecordsFile(folder.Path() / "state"), std::chrono::seconds(2), true);
  const std::vector<TUnitRecord> records = UnitRecords(db, "TV8024A00917");
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0].Steps.size(), 2u);
  EXPECT_FALSE(records[0].Steps[0].Confirmed) << "a parallel queue carries no answer";
  EXPECT_FALSE(records[0].Steps[1].Confirmed) << "the unit was never read through the network queue";
  EXPECT_EQ(records[0].Readings.size(), 2u);

  // 下一台 closes it, for good; the strip says no unit is open.
  window->Click(btnNextUnit);
  ASSERT_TRUE(TWindowHarness::RunUntil([&] { return window->Unit() == "未识别打印机：请读取状态"; })) << window->Unit();
  EXPECT_EQ(window->Status(), "下一台：TV8024A00917 的记录已关闭");
  ASSERT_TRUE(window->form.Records().WaitUntilWritten(std::chrono::seconds(10)));
  EXPECT_EQ(Units().at(0).State, "closed");
  EXPECT_EQ(Units().at(0).CloseReason, "operator");
}

// With a station plan that asks for readings, the window reads the unit after each print
// test's job has ended: paper out after a print fails that step, and the unit strip says
// the plan's verdict.
TEST_F(ReadStatusEndToEnd, ThePlansReadingAfterAPrintTestJudgesIt) {
  AddQueues();
  WriteFile(folder / "票据.bin", Bytes{0x1B, 0x40, 'O', 'K', '\n'});
  std::filesystem::create_directories(folder.Path() / "state");
  std::ofstream(folder.Path() / "state" / "plan.toml") << "[[print]]\ninterface = \"parallel\"\nfile = \"票据.bin\"\n"
                                                          "[verify]\nreadings = true\n[final]\nready = true\n";
  OpenWindow(printer.Link().string());
  ReadStatus();
  window->Select(cbbLPTFile, "票据.bin");
  window->Click(btnLPTTest);
  ASSERT_TRUE(TWindowHarness::RunUntil([&] { return window->Unit().ends_with("合格"); }, std::chrono::seconds(30)))
      << window->Unit();
  EXPECT_EQ(window->Unit(), "TV8024A00917：固件 — 打印 1/4△ 参数 — 切刀 —　合格");
  EXPECT_FALSE(window->UnitIsRed());

  // The paper runs out with the next print: the reading after it fails the step.
  ASSERT_TRUE(printer.Say("state paper-out", "vprinter: state paper-out"));
  window->Click(btnLPTTest);
  // The last reading says paper out too, so the plan's final reading fails with it.
  ASSERT_TRUE(TWindowHarness::RunUntil([&] { return window->Unit().ends_with("不合格：并口打印、最终状态"); },
                                       std::chrono::seconds(30)))
      << window->Unit();
  EXPECT_TRUE(window->UnitIsRed());
  ASSERT_TRUE(window->form.Records().WaitUntilWritten(std::chrono::seconds(10)));
  TSqliteConnection db(RecordsFile(folder.Path() / "state"), std::chrono::seconds(2), true);
  const std::vector<TUnitRecord> records = UnitRecords(db, "TV8024A00917");
  ASSERT_EQ(records.size(), 1u);
  const auto verifying = std::count_if(records[0].Readings.begin(), records[0].Readings.end(),
                                       [](const TReadingRow& reading) { return reading.VerifiesJob != 0; });
  EXPECT_EQ(verifying, 2) << "one reading after each print test";
  EXPECT_EQ(records[0].Readings.back().NotReady, "paper-out");
}

// With a plan that names the firmware, the window reads the version back once the printer
// has restarted after a download: the expected one passes, and a download of the same
// version again is seen too, though the printer may be back before the spooler calls the
// job done.
TEST_F(ReadStatusEndToEnd, ThePlansReadingAfterADownloadJudgesTheVersion) {
  printer.Stop();
  ASSERT_TRUE(printer.Start({"--tcp", "firmware=0", "--restart-time", "300ms"})) << printer.Out();
  Cupsd.AddRawQueue("q1-firmware", printer.Port("firmware"));
  AddQueue("q2-parallel");
  Cupsd.AddRawQueue("q4-network", printer.NetworkPort());
  const Bytes firmware = test_files::MakeFirmwareWithVersion(4096, "3.1.4-test");
  WriteFile(folder / "P80-v3.bin", firmware);
  std::filesystem::create_directories(folder.Path() / "state");
  std::ofstream(folder.Path() / "state" / "plan.toml") << "[firmware]\nversion = \"3.1.4-test\"\n";
  OpenWindow(printer.Link().string());
  ReadStatus();
  for (int download = 1; download <= 2; ++download) {
    SCOPED_TRACE(download);
    window->boxes.Files = {(folder / "P80-v3.bin").string()};
    window->Click(btnChoseFW);
    window->Click(btnUpdateFW);
    // Each download's verifying reading, after the printer came back.
    ASSERT_TRUE(TWindowHarness::RunUntil(
        [&] {
          window->form.Records().WaitUntilWritten(std::chrono::milliseconds(100));
          TSqliteConnection db(RecordsFile(folder.Path() / "state"), std::chrono::seconds(2), true);
          const std::vector<TUnitRecord> records = UnitRecords(db, "TV8024A00917");
          return !records.empty() && std::count_if(records[0].Readings.begin(), records[0].Readings.end(),
                                                   [](const TReadingRow& r) { return r.VerifiesJob != 0; }) == download;
        },
        std::chrono::seconds(60)))
        << printer.Out();
    ASSERT_TRUE(TWindowHarness::RunUntil([&] { return window->Unit().ends_with("　合格"); }, std::chrono::seconds(30)))
        << window->Unit();
    EXPECT_EQ(CountOf(printer.Out(), "firmware 3.1.4-test written"), static_cast<std::size_t>(download));
  }
  TSqliteConnection db(RecordsFile(folder.Path() / "state"), std::chrono::seconds(2), true);
  const std::vector<TUnitRecord> records = UnitRecords(db, "TV8024A00917");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Readings.back().Firmware, "3.1.4-test");
}

}  // namespace
}  // namespace talven::test
