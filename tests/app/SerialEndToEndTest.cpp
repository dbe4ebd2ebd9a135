// The serial print test and the device tests through the real window: a pseudo-terminal
// plays the printer's serial port, and a private scheduler's firmware queue feeds the
// virtual printer's receiver.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QLabel>
#include <fstream>
#include <map>

#include "common/Sha256.h"
#include "tests/app/TestFiles.h"
#include "tests/support/FlatJson.h"
#include "tests/app/WindowHarness.h"
#include "tests/support/CupsdTest.h"
#include "transport/spooler/CupsSpooler.h"

namespace talven::test {
namespace {

using enum TControlId;
using Bytes = std::vector<std::uint8_t>;

const Bytes kDrawerKick{0x1B, 0x70, 0x00, 0x80, 0x80};

// The printer's end of the serial line.
class TSerialPeer {
 public:
  TSerialPeer() {
    int slave = -1;
    char name[128] = {};
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    // A slave descriptor of our own keeps the line up between the tool's opens, as a
    // cable does; it takes no lock, so the tool's exclusive open still succeeds.
    keepAlive_ = slave;
    fcntl(keepAlive_, F_SETFD, FD_CLOEXEC);
    path_ = name;
  }
  ~TSerialPeer() {
    PullOut();
    close(keepAlive_);
  }
  // The printer's cable pulled out.
  void PullOut() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }
  const std::string& Path() const { return path_; }

  // Takes what has arrived so far.
  const Bytes& Drain() {
    if (master_ < 0) return received_;
    std::uint8_t buffer[4096];
    for (ssize_t n; (n = read(master_, buffer, sizeof buffer)) > 0;) received_.insert(received_.end(), buffer, buffer + n);
    return received_;
  }
  void Forget() { received_.clear(); }

 private:
  int master_ = -1;
  int keepAlive_ = -1;
  std::string path_;
  Bytes received_;
};

class SerialEndToEnd : public TCupsdTest {
 protected:
  void SetUp() override {
    TCupsdTest::SetUp();
    if (IsSkipped()) return;
    firmwarePort = AddQueue("q1-firmware");
    WriteFile(folder / "long.bin", longFile);
    spooler = std::make_unique<TCupsSpooler>();
    window = std::make_unique<TWindowHarness>(*spooler, folder.Path(), [this](std::vector<TSerialPortName>& ports) {
      ports = {{"ttyPEER", peer.Path()}};
    });
    window->Select(cbbBaudrate, "115200");
  }
  void TearDown() override {
    window.reset();
    TCupsdTest::TearDown();
  }
  std::string Caption() const { return window->view.Text(btnCOM); }
  QColor CaptionColour() const { return window->view.Widget(btnCOM)->palette().color(QPalette::ButtonText); }
  bool RunUntil(const std::function<bool()>& done) { return TWindowHarness::RunUntil(done, std::chrono::seconds(20)); }

  TSerialPeer peer;
  TTempFolder folder;
  // Over one 16-bit block: goes out as 65535 bytes and then the rest.
  const Bytes longFile = RandomBytes(70'000, 5);
  std::uint16_t firmwarePort = 0;
  std::unique_ptr<TCupsSpooler> spooler;
  std::unique_ptr<TWindowHarness> window;
};

TEST_F(SerialEndToEnd, LongFileArrivesWholeAndTheButtonReturnsToPrint) {
  window->Click(btnCOM);
  EXPECT_EQ(Caption(), "停止");
  EXPECT_EQ(CaptionColour(), QColor(255, 0, 0));
  EXPECT_TRUE(window->form.SerialPrintActive);
  ASSERT_TRUE(RunUntil([&] { return peer.Drain().size() >= longFile.size(); }));
  ASSERT_TRUE(RunUntil([&] { return Caption() == "打印"; }));
  EXPECT_EQ(peer.Drain(), longFile);
  EXPECT_EQ(CaptionColour(), QColor(0, 0, 0));
  EXPECT_FALSE(window->form.SerialPrintActive);
  EXPECT_FALSE(window->view.TimerRunning(TTimerId::tmrCOM));
  EXPECT_TRUE(window->boxes.Seen.empty());
}

TEST_F(SerialEndToEnd, StopInTheMiddleClosesThePortAtOnce) {
  // The peer reads nothing: the transfer blocks once the line's buffer is full.
  window->Click(btnCOM);
  TWindowHarness::RunFor(std::chrono::milliseconds(200));
  QElapsedTimer clock;
  clock.start();
  window->Click(btnCOM);
  RecordProperty("stop_ms", static_cast<int>(clock.elapsed()));
  EXPECT_EQ(Caption(), "打印");
  EXPECT_FALSE(window->form.SerialPrintActive);
  // The port is free again: another program can take it.
  const int fd = open(peer.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  close(fd);
  EXPECT_LT(peer.Drain().size(), longFile.size()) << "the rest was dropped";
  // The timer's next tick finds the port closed and stops.
  ASSERT_TRUE(RunUntil([&] { return !window->view.TimerRunning(TTimerId::tmrCOM); }));
}

// A stop must not depend on the test file: it may have gone since the start.
TEST_F(SerialEndToEnd, StopWorksEvenWhenTheTestFileHasBecomeUnreadable) {
  window->Click(btnCOM);
  std::filesystem::remove(folder / "long.bin");
  window->Click(btnCOM);
  EXPECT_TRUE(window->boxes.Seen.empty());
  EXPECT_EQ(Caption(), "打印");
  EXPECT_FALSE(window->form.SerialPrintActive);
}

TEST_F(SerialEndToEnd, EmptyFileShowsStopForOneTickAndSendsNothing) {
  WriteFile(folder / "long.bin", {});
  window->Click(btnCOM);
  EXPECT_EQ(Caption(), "停止");
  ASSERT_TRUE(RunUntil([&] { return Caption() == "打印"; }));
  TWindowHarness::RunFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(peer.Drain().empty());
  EXPECT_TRUE(window->boxes.Seen.empty());
}

TEST_F(SerialEndToEnd, PortHeldByAnotherProgramIsReportedAndDeviceTestsStillWork) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = open(peer.Path().c_str(), O_RDWR | O_NOCTTY);
    const char ok = (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) ? '1' : '0';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, '1');

  window->Click(btnCOM);
  window->Click(btnDrawer);
  kill(holder, SIGTERM);
  waitpid(holder, nullptr, 0);

  ASSERT_EQ(window->boxes.Seen.size(), 2u);
  for (const TSeenBox& box : window->boxes.Seen) {
    EXPECT_EQ(box.Text, "Error opening serial port.");
    EXPECT_EQ(box.Icon, QMessageBox::Critical);
  }
  EXPECT_EQ(Caption(), "打印");
  EXPECT_FALSE(window->form.SerialPrintActive);
  EXPECT_TRUE(window->view.Enabled(btnDrawer));
  ASSERT_TRUE(window->Settle());
  EXPECT_TRUE(Cupsd.Jobs("q1-firmware").empty()) << "a failed serial open ends the click before the spooler";

  // Once the other program lets go, the same buttons work.
  window->Click(btnDrawer);
  ASSERT_TRUE(RunUntil([&] { return peer.Drain().size() >= kDrawerKick.size(); }));
  EXPECT_EQ(peer.Drain(), kDrawerKick);
  ASSERT_TRUE(Receiver.WaitForJobs(1, std::chrono::seconds(20)));
  EXPECT_EQ(Receiver.Jobs()[0].bytes, kDrawerKick);
}

TEST_F(SerialEndToEnd, DeviceTestDuringSerialPrintIsRefusedOnTheLineButReachesTheQueue) {
  window->Click(btnCOM);  // the peer reads nothing, so the transfer stays busy
  window->Click(btnCutter);
  ASSERT_EQ(window->boxes.Seen.size(), 1u);
  EXPECT_EQ(window->boxes.Seen[0].Text, "串口已经打开或被占用！");
  EXPECT_EQ(window->boxes.Seen[0].Caption, "talven");
  EXPECT_EQ(window->boxes.Seen[0].Icon, QMessageBox::NoIcon);
  ASSERT_TRUE(Receiver.WaitForJobs(1, std::chrono::seconds(20)));
  EXPECT_EQ(Receiver.Jobs()[0].bytes, (Bytes{0x1B, 0x69}));
  ASSERT_TRUE(Cupsd.WaitUntilJobsDone("q1-firmware", 1, std::chrono::seconds(20)));
  EXPECT_EQ(Cupsd.JobNames("q1-firmware"), std::vector<std::string>{"Cutter_Continuous"});
  EXPECT_EQ(Caption(), "停止") << "the serial print test goes on";
  window->Click(btnCOM);
}

TEST_F(SerialEndToEnd, ClosingTheWindowDuringATransferFreesThePort) {
  window->Click(btnCOM);  // blocked: the peer reads nothing
  window->view.Window()->close();
  EXPECT_FALSE(window->form.SerialPrintActive);
  EXPECT_FALSE(window->view.TimerRunning(TTimerId::tmrCOM));
  const int fd = open(peer.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "no worker holds the port any more";
  close(fd);
}

TEST_F(SerialEndToEnd, TheStatusLineFollowsATransferAndTheLogSaysHowItEnded) {
  const auto status = [&] { return window->Status(); };
  const auto red = [&] { return window->StatusIsRed(); };
  const std::string sha = Sha256Hex(longFile);

  // All written: the peer reads everything.
  window->Click(btnCOM);
  ASSERT_TRUE(RunUntil([&] { return peer.Drain().size() >= longFile.size() && Caption() == "打印"; }));
  EXPECT_EQ(status(), "串口打印：ttyPEER 已全部写出 70000 字节");
  EXPECT_FALSE(red());

  // Stopped by the operator: the peer reads nothing, so the transfer waits part way and
  // shows its progress.
  peer.Forget();
  window->Click(btnCOM);
  ASSERT_TRUE(RunUntil([&] { return status().find(" 已写 ") != std::string::npos; })) << status();
  EXPECT_NE(status().find("/70000 字节（"), std::string::npos) << status();
  window->Click(btnCOM);
  EXPECT_TRUE(status().starts_with("串口打印：ttyPEER 已停止，写出 ")) << status();
  EXPECT_FALSE(red());

  // The port lost: the cable is pulled out in the middle.
  window->Click(btnCOM);
  TWindowHarness::RunFor(std::chrono::milliseconds(200));
  peer.PullOut();
  ASSERT_TRUE(RunUntil([&] { return Caption() == "打印"; }));
  EXPECT_TRUE(status().starts_with("串口打印：ttyPEER 串口断开，写出 ")) << status();
  EXPECT_TRUE(red());

  ASSERT_TRUE(window->form.StationLog().WaitUntilWritten(std::chrono::seconds(10)));
  std::vector<std::map<std::string, std::string>> lines;
  std::ifstream log(folder / "state" / "station.jsonl");
  for (std::string text; std::getline(log, text);) {
    auto line = ParseFlatObject(text);
    ASSERT_TRUE(line.has_value()) << text;
    lines.push_back(*line);
  }
  ASSERT_EQ(lines.size(), 6u) << "a line at each start and each end";
  const char* outcomes[] = {"", "all-written", "", "stopped-by-operator", "", "port-lost"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i].at("button"), "btnCOM");
    EXPECT_EQ(lines[i].at("interface"), "serial");
    EXPECT_EQ(lines[i].at("port"), "ttyPEER");
    EXPECT_EQ(lines[i].at("baud"), "115200");
    EXPECT_EQ(lines[i].at("total"), "70000");
    EXPECT_EQ(lines[i].at("sha256"), sha);
    EXPECT_EQ(lines[i].contains("outcome") ? lines[i].at("outcome") : "", outcomes[i]);
  }
  EXPECT_EQ(lines[1].at("bytes"), "70000");
}

TEST_F(SerialEndToEnd, EachDeviceButtonSendsItsCommandOnBothPaths) {
  struct TCase {
    TControlId Button;
    Bytes Command;
    const char* JobName;
  };
  const TCase cases[] = {
      {btnFeed, {0x0D, 0x0A}, "Feed_Test"},
      {btnBuzzer, {0x1B, 0x42, 0x01, 0x04}, "Cutter_Continuous"},
      {btnCutter, {0x1B, 0x69}, "Cutter_Continuous"},
      {btnDrawer, kDrawerKick, "Cutter_Continuous"},
  };
  std::size_t jobs = 0;
  std::vector<std::string> names;
  for (const TCase& c : cases) {
    peer.Forget();
    window->Click(c.Button);
    ++jobs;
    names.push_back(c.JobName);
    ASSERT_TRUE(RunUntil([&] { return peer.Drain().size() >= c.Command.size(); })) << c.JobName;
    TWindowHarness::RunFor(std::chrono::milliseconds(50));
    EXPECT_EQ(peer.Drain(), c.Command) << c.JobName;
    ASSERT_TRUE(Receiver.WaitForJobs(jobs, std::chrono::seconds(20)));
    EXPECT_EQ(Receiver.Jobs()[jobs - 1].bytes, c.Command) << c.JobName;
    EXPECT_TRUE(window->view.Enabled(c.Button));
  }
  ASSERT_TRUE(Cupsd.WaitUntilJobsDone("q1-firmware", jobs, std::chrono::seconds(20)));
  EXPECT_EQ(Cupsd.JobNames("q1-firmware"), names);
  EXPECT_TRUE(window->boxes.Seen.empty());
}

}  // namespace
}  // namespace talven::test
