// Readings against the real virtual printer, over its pseudo-terminal through the serial
// component and over a TCP connection: every state it can be put in, its faults, a line
// with nothing behind it, and waiting for it to come back from a restart.
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "status/CupsDeviceUri.h"
#include "status/PrinterQuestions.h"
#include "status/ReadPrinter.h"
#include "status/RestartWait.h"
#include "tests/firmware/FirmwareFileMaker.h"
#include "tests/support/CupsdTest.h"
#include "tests/support/MisbehavingPeer.h"
#include "tests/vprinter/VprinterHarness.h"
#include "transport/spooler/CupsSpooler.h"

namespace talven::test {
namespace {

// Short enough to keep the silent cases quick; healthy answers come in milliseconds.
const TReadingTimes kQuick{.Answer = std::chrono::milliseconds(700),
                           .Identity = std::chrono::milliseconds(700),
                           .Connect = std::chrono::seconds(3)};

class StatusEndToEnd : public testing::TestWithParam<TLine> {
 protected:
  void Start(const std::vector<std::string>& extra = {}) { ASSERT_TRUE(printer_.Start(extra)) << printer_.Out(); }

  TReadingTarget Target() const {
    TReadingTarget target;
    if (GetParam() == TLine::Serial) {
      target.Port = "ttyVPRN0";
      target.PortPath = printer_.Link().string();
      target.BaudRate = 19200;
    } else {
      target.Kind = TReadingTarget::TKind::Network;
      target.Host = "127.0.0.1";
      target.TcpPort = printer_.NetworkPort();
    }
    return target;
  }
  TStatusReading Read(const TReadingTimes& times = {}) { return ReadPrinter(Target(), times, {}); }
  void Say(const std::string& line) {
    const std::string note = line.starts_with("fault") ? "vprinter: " + line : "";
    ASSERT_TRUE(note.empty() ? printer_.Write(line + "\n") : printer_.Say(line, note));
  }
  // Waits until the printer's log names the state, as it does after each change.
  void SayState(const std::string& condition) {
    ASSERT_TRUE(printer_.Say("state " + condition, "vprinter: state " + condition + ", drawer closed"));
  }

  TVprinterRun printer_;
};

struct TStateCase {
  const char* Condition;
  bool DrawerOpen;
  bool Online;
  TPaper Paper;
  bool CoverOpen;
  bool CutterError;
  std::vector<TNotReady> Reasons;
};

TEST_P(StatusEndToEnd, EveryStateIsReadAsThePrinterIsIn) {
  Start();
  using enum TNotReady;
  const TStateCase cases[] = {
      {"ready", false, true, TPaper::Ok, false, false, {}},
      {"near-end", false, true, TPaper::NearEnd, false, false, {PaperNearEnd}},
      {"paper-out", false, false, TPaper::Out, false, false, {PaperOut}},
      {"cover-open", false, false, TPaper::Ok, true, false, {CoverOpen}},
      {"cutter-error", false, false, TPaper::Ok, false, true, {CutterError}},
      {"offline", false, false, TPaper::Ok, false, false, {Offline}},
      {"ready", true, true, TPaper::Ok, false, false, {}},
  };
  for (const TStateCase& c : cases) {
    SCOPED_TRACE(std::string(c.Condition) + (c.DrawerOpen ? ", drawer open" : ""));
    SayState(c.Condition);
    if (c.DrawerOpen) {
      ASSERT_TRUE(printer_.Say("drawer open", "vprinter: state " + std::string(c.Condition) + ", drawer open"));
    }
    const TStatusReading reading = Read();
    ASSERT_EQ(reading.Outcome, TReadingOutcome::Answered) << reading.Detail;
    EXPECT_EQ(reading.State.Online, c.Online);
    EXPECT_EQ(reading.State.Paper, c.Paper);
    EXPECT_EQ(reading.State.CoverOpen, c.CoverOpen);
    EXPECT_EQ(reading.State.CutterError, c.CutterError);
    EXPECT_EQ(reading.State.DrawerPin3High, c.DrawerOpen);
    EXPECT_EQ(NotReadyReasons(reading.State), c.Reasons);
    if (c.Online) {
      EXPECT_EQ(reading.Identity.Model, "TV-80");
      EXPECT_EQ(reading.Identity.Maker, "TALVEN");
      EXPECT_EQ(reading.Identity.Firmware, "2.06.1");
      EXPECT_EQ(reading.Identity.SerialNumber, "TV8024A00917");
    } else {
      EXPECT_EQ(reading.Identity, TPrinterIdentity{}) << "IDs are answered only online";
    }
  }
  // Nothing but questions reached the printer: every line of its log for the readings is
  // a question and its answer. The printer may still be writing the line that ends the
  // last connection: only whole lines are judged.
  std::istringstream lines(printer_.WholeLines());
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("[")) continue;
    const bool question = Contains(line, "] real-time status ") || Contains(line, "] printer ID ");
    const bool jobEnd = Contains(line, "] end of job") || Contains(line, "] nothing printed");
    EXPECT_TRUE(question || jobEnd) << line;
  }
}

TEST_P(StatusEndToEnd, ItsIdentityIsReadAsItWasGiven) {
  Start({"--model", "QX-58", "--maker", "Example Works", "--serial-number", "SN 0042", "--firmware", "9.8.7"});
  const TStatusReading reading = Read();
  ASSERT_EQ(reading.Outcome, TReadingOutcome::Answered) << reading.Detail;
  EXPECT_EQ(reading.Identity, (TPrinterIdentity{std::uint8_t{0x26}, std::uint8_t{0x03}, std::uint8_t{0x21}, "9.8.7",
                                                "Example Works", "QX-58", "SN 0042", "ANK 12x24, GB18030 24x24"}));
}

TEST_P(StatusEndToEnd, FaultsAreToldFromSilence) {
  Start();
  Say("fault garbled");
  TStatusReading reading = Read();
  EXPECT_EQ(reading.Outcome, TReadingOutcome::BadAnswer);
  EXPECT_EQ(HexBytes(reading.Answer), "ED");

  Say("fault partial-id");
  reading = Read(kQuick);
  EXPECT_EQ(reading.Outcome, TReadingOutcome::BadAnswer);
  EXPECT_TRUE(reading.StateKnown);
  EXPECT_TRUE(IsReady(reading.State));
  EXPECT_TRUE(Contains(reading.Detail, "5F 32 2E 30 36 2E 31, no whole answer within 700 ms")) << reading.Detail;

  Say("fault silent");
  reading = Read(kQuick);
  EXPECT_EQ(reading.Outcome, TReadingOutcome::NoAnswer);
  EXPECT_EQ(reading.Asked.size(), 3u) << "a silent printer is given up at its first question";
  EXPECT_TRUE(reading.Answer.empty());

  Say("fault none");
  EXPECT_EQ(Read().Outcome, TReadingOutcome::Answered);
}

// The printer restarts (the restart command on another connection) and is silent for a
// second: the wait sees it go and come back; a printer that never restarts is told too.
TEST_P(StatusEndToEnd, ARestartIsWaitedOut) {
  Start({"--restart-time", "1500ms"});
  auto host = printer_.Open(TLine::Network);
  ASSERT_TRUE(host);
  // The restart command is told from the reprint switch (1F 72 n) at the job's end.
  ASSERT_TRUE(host->Send({0x1F, 0x72}));
  host.reset();
  ASSERT_TRUE(printer_.WaitForOut("vprinter: restarting"));
  const TRestartWait wait = WaitForRestart(Target(), kQuick, "2.06.1", std::chrono::seconds(30), {});
  EXPECT_EQ(wait.End, TRestartEnd::Back);
  EXPECT_TRUE(wait.SawSilence);
  EXPECT_EQ(Read().Outcome, TReadingOutcome::Answered);

  // A healthy printer's answer comes in milliseconds; on a loaded machine one can come
  // later than the probe's 100 ms and pass for a restart, which this part is not about.
  TReadingTimes patient = kQuick;
  patient.Probe = std::chrono::milliseconds(600);
  const TRestartWait none = WaitForRestart(Target(), patient, "2.06.1", std::chrono::milliseconds(1200), {});
  EXPECT_EQ(none.End, TRestartEnd::NoRestart);
  EXPECT_FALSE(none.SawSilence);

  Say("fault silent");
  const TRestartWait gone = WaitForRestart(Target(), kQuick, "2.06.1", std::chrono::milliseconds(1500), {});
  EXPECT_EQ(gone.End, TRestartEnd::NoAnswer);
}

TEST_P(StatusEndToEnd, ANewFirmwareIsReadAfterTheRestart) {
  Start({"--restart-time", "1s"});
  Bytes file = test_files::MakeFirmware(3000);
  std::fill(file.begin() + 8, file.begin() + 24, 0);
  const std::string version = "3.1.4-test";
  std::copy(version.begin(), version.end(), file.begin() + 8);
  test_files::PutLittleEndian32(file, 0, 0);
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 4 <= file.size(); i += 4) sum += test_files::GetLittleEndian32(file, i);
  test_files::PutLittleEndian32(file, 0, 0u - sum);
  const auto size = static_cast<std::uint32_t>(file.size());
  auto host = printer_.Open(TLine::Network);
  ASSERT_TRUE(host);
  ASSERT_TRUE(host->Send(Concat({{0x1F, 0x75, static_cast<std::uint8_t>(size >> 24),
                                  static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 8),
                                  static_cast<std::uint8_t>(size)},
                                 file})));
  const TRestartWait wait = WaitForRestart(Target(), kQuick, "2.06.1", std::chrono::seconds(30), {});
  EXPECT_EQ(wait.End, TRestartEnd::Back);
  const TStatusReading after = Read();
  ASSERT_EQ(after.Outcome, TReadingOutcome::Answered) << after.Detail;
  EXPECT_EQ(after.Identity.Firmware, "3.1.4-test");
}

std::string LineOf(const testing::TestParamInfo<TLine>& line) { return LineName(line.param); }
INSTANTIATE_TEST_SUITE_P(Lines, StatusEndToEnd, testing::Values(TLine::Serial, TLine::Network), LineOf);

// A queue whose printer stands behind a queue of a CUPS server (the Windows build's
// "CUPS:queue" ports under Wine, an IPP port to a print server): the server is asked for
// that queue's device over IPP, on its TCP port, and the printer read at its address.
class StatusBehindAServer : public TCupsdTest {
 protected:
  void SetUp() override {
    TCupsdTest::SetUp();
    if (IsSkipped()) return;
    Cupsd.Stop();
    tcp = Cupsd.ListenOnTcp();
    Cupsd.Start();
    ASSERT_TRUE(printer.Start()) << printer.Out();
    Cupsd.AddRawQueue("q4-network", printer.NetworkPort());
  }
  void TearDown() override {
    printer.Stop();
    TCupsdTest::TearDown();
  }
  std::uint16_t tcp = 0;
  TVprinterRun printer;
};

TEST_F(StatusBehindAServer, TheServerGivesTheQueuesDeviceAndThePrinterAnswersThere) {
  std::string why;
  bool unreachable = true;
  EXPECT_EQ(AskCupsDeviceUri({"127.0.0.1", tcp, "q4-network"}, std::chrono::seconds(10), {}, why, unreachable),
            "socket://127.0.0.1:" + std::to_string(printer.NetworkPort()) + "/?waiteof=false&contimeout=3")
      << why;
  EXPECT_EQ(AskCupsDeviceUri({"127.0.0.1", tcp, "no-such-queue"}, std::chrono::seconds(10), {}, why, unreachable),
            std::nullopt);
  EXPECT_FALSE(unreachable) << "the server answered: it has no such queue";
  EXPECT_TRUE(Contains(why, "0x0406")) << why;

  Cupsd.AddQueueOnDevice("through-server", "ipp://127.0.0.1:" + std::to_string(tcp) + "/printers/q4-network");
  TCupsSpooler spooler;
  const TStatusReading reading = ReadQueuePrinter(spooler, "through-server", kQuick, {});
  EXPECT_EQ(reading.Outcome, TReadingOutcome::Answered) << reading.Detail;
  EXPECT_EQ(reading.Target.TcpPort, printer.NetworkPort());
  EXPECT_EQ(reading.Target.Queue, "through-server");
  EXPECT_TRUE(Contains(reading.Target.Device, "ipp://127.0.0.1:" + std::to_string(tcp) +
                                                  "/printers/q4-network -> socket://127.0.0.1:"))
      << reading.Target.Device;
}

// Lines with no printer behind them.
TEST(StatusWithoutPrinter, APortWithNothingBehindItGivesNoAnswer) {
  int master = -1;
  int slave = -1;
  char name[128] = {};
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  TReadingTarget target;
  target.Port = "ttyNOTHING";
  target.PortPath = name;
  target.BaudRate = 19200;
  const TStatusReading reading = ReadPrinter(target, kQuick, {});
  EXPECT_EQ(reading.Outcome, TReadingOutcome::NoAnswer);
  // Only the first question went out on the line.
  std::uint8_t buffer[64];
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  const ssize_t n = ::read(master, buffer, sizeof buffer);
  EXPECT_EQ(HexBytes(std::span(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0)))), "10 04 01");
  ::close(slave);
  ::close(master);
}

TEST(StatusWithoutPrinter, AClosedTcpPortGivesNoAnswerAtOnce) {
  // A port that was free a moment ago: nothing listens there.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);
  TReadingTarget target;
  target.Kind = TReadingTarget::TKind::Network;
  target.Host = "127.0.0.1";
  target.TcpPort = ntohs(address.sin_port);
  const TStatusReading reading = ReadPrinter(target, kQuick, {});
  EXPECT_EQ(reading.Outcome, TReadingOutcome::NoAnswer);
  EXPECT_TRUE(Contains(reading.Detail, "refused")) << reading.Detail;
  EXPECT_TRUE(reading.Asked.empty());
}

TEST(StatusWithoutPrinter, APortThatCannotBeOpenedIsSaid) {
  TReadingTarget target;
  target.Port = "ttyMISSING";
  target.PortPath = "/dev/no-such-serial-port";
  target.BaudRate = 19200;
  const TStatusReading reading = ReadPrinter(target, kQuick, {});
  EXPECT_EQ(reading.Outcome, TReadingOutcome::PortError);
  EXPECT_EQ(reading.Cause, TReadingCause::PortFailed);
  EXPECT_EQ(reading.Detail, "Error opening serial port /dev/no-such-serial-port: No such file or directory");
}

// Peers that keep sending without ever making an answer hold neither the wait for a
// printer's restart nor the question to a print server: each ends at its bound.
TEST(StatusAgainstAPeerThatKeepsSending, TheRestartWaitAndThePrintServersAnswerEndAtTheirBounds) {
  TMisbehavingTcpPeer flood({{0x10, 0x00, 0x00, 0x00}, 4096, 0ms});
  TReadingTarget target;
  target.Kind = TReadingTarget::TKind::Network;
  target.Host = "127.0.0.1";
  target.TcpPort = flood.Port();
  const TRestartWait wait = WaitForRestart(target, kQuick, "2.06.1", std::chrono::milliseconds(1500), {});
  EXPECT_EQ(wait.End, TRestartEnd::NoAnswer) << "an answer that never completes is silence";
  EXPECT_GT(flood.Sent(), 0u);

  // A print server that sends a byte of its answer every 40 ms.
  TMisbehavingTcpPeer drip({{'H', 'T', 'T', 'P'}, 1, 40ms});
  std::string why;
  bool unreachable = false;
  EXPECT_EQ(AskCupsDeviceUri({"127.0.0.1", drip.Port(), "q4-network"}, std::chrono::milliseconds(800), {}, why,
                             unreachable),
            std::nullopt);
  EXPECT_TRUE(unreachable);
  EXPECT_TRUE(Contains(why, "no whole answer from the print server 127.0.0.1:" + std::to_string(drip.Port()) +
                                " within 800 ms"))
      << why;
}

}  // namespace
}  // namespace talven::test
