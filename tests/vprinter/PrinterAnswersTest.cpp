// The virtual printer answering like a real unit: the real program, started by the test,
// asked the public status questions over its serial line and over a TCP connection, its
// state changed by lines on its standard input.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/firmware/FirmwareFileMaker.h"
#include "tests/vprinter/VprinterHarness.h"

namespace talven::test {
namespace {

using std::chrono::steady_clock;

const Bytes kAutomaticStatusOn{0x1D, 0x61, 0xFF};
Bytes RealTime(std::uint8_t n) { return {0x10, 0x04, n}; }
Bytes AllRealTime() { return Concat({RealTime(1), RealTime(2), RealTime(3), RealTime(4)}); }
Bytes PrinterId(std::uint8_t n) { return {0x1D, 0x49, n}; }
Bytes TransmitStatus(std::uint8_t n) { return {0x1D, 0x72, n}; }
Bytes IdBlock(const std::string& text) { return Concat({{0x5F}, BytesOf(text), {0x00}}); }

// The checks that client libraries apply to what comes back.
bool IsRealTimeStatus(std::uint8_t b) { return (b & 0x93) == 0x12; }
bool IsAutomaticStatus(const Bytes& s) {
  return s.size() == 4 && (s[0] & 0x93) == 0x10 && (s[1] & 0x90) == 0 && (s[2] & 0x90) == 0 &&
         (s[3] & 0x90) == 0;
}

class PrinterAnswersTest : public testing::TestWithParam<TLine> {
 protected:
  void Start(const std::vector<std::string>& extra = {}) {
    ASSERT_TRUE(printer_.Start(extra)) << printer_.Out();
    host_ = printer_.Open(GetParam());
    ASSERT_TRUE(host_) << "cannot reach the " << LineName(GetParam()) << " interface";
  }

  TVprinterRun printer_;
  std::unique_ptr<TPrinterPeer> host_;
};

struct TStateRow {
  const char* Line;   // typed on standard input; each changes the automatic status
  Bytes RealTime;     // DLE EOT 1, 2, 3, 4
  Bytes Automatic;    // pushed by the change
  Bytes Transmitted;  // GS r 1, 2; none while print data is held
};

// From ready with the drawer closed, one change at a time.
const std::vector<TStateRow> kStates = {
    {"state near-end", {0x12, 0x12, 0x12, 0x1E}, {0x10, 0x00, 0x03, 0x00}, {0x03, 0x00}},
    {"state paper-out", {0x1A, 0x32, 0x12, 0x7E}, {0x18, 0x00, 0x0F, 0x00}, {}},
    {"state cover-open", {0x1A, 0x16, 0x12, 0x12}, {0x38, 0x00, 0x00, 0x00}, {}},
    {"state cutter-error", {0x1A, 0x52, 0x1A, 0x12}, {0x18, 0x08, 0x00, 0x00}, {}},
    {"state offline", {0x1A, 0x12, 0x12, 0x12}, {0x18, 0x00, 0x00, 0x00}, {}},
    {"drawer open", {0x1E, 0x12, 0x12, 0x12}, {0x1C, 0x00, 0x00, 0x00}, {}},
    {"state ready", {0x16, 0x12, 0x12, 0x12}, {0x14, 0x00, 0x00, 0x00}, {0x00, 0x01}},
    {"state paper-out", {0x1E, 0x32, 0x12, 0x7E}, {0x1C, 0x00, 0x0F, 0x00}, {}},
    {"drawer closed", {0x1A, 0x32, 0x12, 0x7E}, {0x18, 0x00, 0x0F, 0x00}, {}},
    {"state ready", {0x12, 0x12, 0x12, 0x12}, {0x10, 0x00, 0x00, 0x00}, {0x00, 0x00}},
};

TEST_P(PrinterAnswersTest, EveryStateAnswersWithItsBitsAndPushesItsAutomaticStatus) {
  Start();
  EXPECT_EQ(host_->Ask(kAutomaticStatusOn, 4), (Bytes{0x10, 0x00, 0x00, 0x00}));
  EXPECT_EQ(host_->Ask(AllRealTime(), 4), (Bytes{0x12, 0x12, 0x12, 0x12}));
  for (const TStateRow& row : kStates) {
    SCOPED_TRACE(row.Line);
    ASSERT_TRUE(printer_.Write(std::string(row.Line) + "\n"));
    const Bytes pushed = host_->Read(4);
    EXPECT_EQ(pushed, row.Automatic);
    EXPECT_TRUE(IsAutomaticStatus(pushed));
    const Bytes realTime = host_->Ask(AllRealTime(), 4);
    EXPECT_EQ(realTime, row.RealTime);
    for (const std::uint8_t b : realTime) EXPECT_TRUE(IsRealTimeStatus(b)) << int{b};
    if (!row.Transmitted.empty()) {
      const Bytes transmitted = host_->Ask(Concat({TransmitStatus(1), TransmitStatus(2)}), 2);
      EXPECT_EQ(transmitted, row.Transmitted);
      for (const std::uint8_t b : transmitted) EXPECT_EQ(b & 0x90, 0) << int{b};
    }
  }
  // A line that changes nothing the host watches pushes nothing: the next bytes are the
  // next question's answer.
  ASSERT_TRUE(printer_.Say("state ready", "vprinter: state ready, drawer closed"));
  EXPECT_EQ(host_->Ask(PrinterId(1), 1), (Bytes{0x26}));

  const std::string out = printer_.Out();
  EXPECT_TRUE(Contains(out, "] real-time status 1 (printer) \xE2\x86\x92 0x12: online, drawer pin 3 low\n")) << out;
  EXPECT_TRUE(Contains(out, "] real-time status 2 (offline cause) \xE2\x86\x92 0x52: error\n")) << out;
  EXPECT_TRUE(Contains(out, "] automatic status \xE2\x86\x92 18 00 0F 00: offline, drawer pin 3 low, "
                            "no error, paper end\n")) << out;
  const std::string json = printer_.Json();
  EXPECT_TRUE(Contains(json, "{\"interface\":\"" + LineName(GetParam()) + "\",\"job\":")) << json;
  EXPECT_TRUE(Contains(json, "\"kind\":\"status\",\"text\":\"real-time status 4 (paper roll sensor) "
                             "\xE2\x86\x92 0x7E: paper end\",\"raw\":\"10 04 04\",\"answer\":\"7E\"}"))
      << json;
  EXPECT_TRUE(Contains(json, "\"kind\":\"auto-status\",\"text\":\"automatic status \xE2\x86\x92 38 00 00 00: "
                             "offline, drawer pin 3 low, cover open, no error, paper adequate\","
                             "\"answer\":\"38 00 00 00\"}"))
      << json;
}

TEST_P(PrinterAnswersTest, IdentityComesFromTheOptions) {
  Start({"--model", "QX-58", "--maker", "Example Works", "--serial-number", "SN 0042", "--firmware", "9.8.7"});
  EXPECT_EQ(host_->Ask(Concat({PrinterId(1), PrinterId(2), PrinterId(3), PrinterId('1')}), 4),
            (Bytes{0x26, 0x03, 0x21, 0x26}));
  const std::vector<std::pair<std::uint8_t, std::string>> blocks = {
      {65, "9.8.7"}, {66, "Example Works"}, {67, "QX-58"}, {68, "SN 0042"}, {69, "ANK 12x24, GB18030 24x24"}};
  for (const auto& [n, text] : blocks) {
    EXPECT_EQ(host_->Ask(PrinterId(n), text.size() + 2), IdBlock(text)) << int{n};
  }
  // An ID the printer does not know is ignored: the next bytes answer the next question.
  EXPECT_EQ(host_->Ask(Concat({PrinterId(70), RealTime(1)}), 1), (Bytes{0x12}));
  EXPECT_TRUE(Contains(printer_.Out(), "] printer ID 67 (model) \xE2\x86\x92 \"QX-58\"\n")) << printer_.Out();
  EXPECT_TRUE(Contains(printer_.Out(), "] printer ID 70 (unknown) \xE2\x86\x92 ignored\n")) << printer_.Out();
}

TEST_P(PrinterAnswersTest, FaultsGiveAnswersNoHealthyPrinterGives) {
  Start({"--fault", "garbled"});
  const Bytes realTime = host_->Ask(RealTime(1), 1);
  ASSERT_EQ(realTime.size(), 1u);
  EXPECT_FALSE(IsRealTimeStatus(realTime[0])) << int{realTime[0]};
  EXPECT_FALSE(IsAutomaticStatus(host_->Ask(kAutomaticStatusOn, 4)));
  const Bytes block = host_->Ask(PrinterId(67), 7);
  ASSERT_EQ(block.size(), 7u);
  EXPECT_NE(block[0], 0x5F);
  EXPECT_NE(block[6], 0x00);

  ASSERT_TRUE(printer_.Say("fault partial-id", "vprinter: fault partial-id"));
  // The block ends without its 00: the byte after it is the next question's answer.
  EXPECT_EQ(host_->Ask(Concat({PrinterId(67), RealTime(1)}), 7), Concat({{0x5F}, BytesOf("TV-80"), {0x12}}));

  ASSERT_TRUE(printer_.Say("fault silent", "vprinter: fault silent"));
  ASSERT_TRUE(host_->Send(Concat({RealTime(1), PrinterId(67)})));
  ASSERT_TRUE(Eventually([&] { return CountOf(printer_.Out(), "no answer (fault silent)") == 2; })) << printer_.Out();
  ASSERT_TRUE(printer_.Say("fault none", "vprinter: fault none"));
  // Nothing came for the two silent questions: the first byte is the model ID asked now.
  EXPECT_EQ(host_->Ask(PrinterId(1), 1), (Bytes{0x26}));
  EXPECT_TRUE(Contains(printer_.Out(), "\"TV-80\" without its terminating 00 (fault partial-id)")) << printer_.Out();
  EXPECT_TRUE(Contains(printer_.Out(), "real-time status 1 (printer) \xE2\x86\x92 0xED (fault garbled)")) << printer_.Out();
}


Bytes DownloadFrame(const Bytes& file) {
  const auto size = static_cast<std::uint32_t>(file.size());
  return Concat({{0x1F, 0x75, static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                  static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)},
                 file});
}

TEST_P(PrinterAnswersTest, ADownloadedFirmwareIsReportedAfterASilentRestart) {
  Start({"--restart-time", "1s"});
  const auto restartTime = 1s;
  EXPECT_EQ(host_->Ask(PrinterId(65), 8), IdBlock("2.06.1"));
  const Bytes file = test_files::MakeFirmwareWithVersion(3000, "3.1.4-test");
  // A file that fails the checks is not written: no restart, the same version.
  Bytes damaged = file;
  damaged[1000] ^= 0x10;
  EXPECT_EQ(host_->Ask(Concat({DownloadFrame(damaged), PrinterId(65)}), 8), IdBlock("2.06.1"));

  // The printer starts its restart only after these bytes have been sent, and answers
  // nothing for its whole length: the answers come no sooner than the restart time from now.
  const auto sent = steady_clock::now();
  ASSERT_TRUE(host_->Send(Concat({DownloadFrame(file), RealTime(1), PrinterId(65)})));
  if (GetParam() == TLine::Serial) {
    // The line is not read meanwhile: the questions wait on it and are answered after.
    EXPECT_EQ(host_->Read(1), (Bytes{0x12}));
    EXPECT_GE(steady_clock::now() - sent, restartTime) << "answered while restarting";
    EXPECT_EQ(host_->Read(12), IdBlock("3.1.4-test"));
  } else {
    // The connection goes down with the printer, unanswered; a new one is refused while it
    // restarts, and taken once it is up again.
    EXPECT_TRUE(host_->Read(1).empty()) << "answered on a connection the restart dropped";
    const int refused = ConnectError(printer_.NetworkPort());
    // Judged only when the printer's log shows it was still restarting after the attempt.
    if (!Contains(printer_.Out(), "vprinter: up again")) {
      EXPECT_EQ(refused, ECONNREFUSED) << "a connection during the restart";
    }
    std::unique_ptr<TPrinterPeer> again;
    ASSERT_TRUE(Eventually([&] { return (again = printer_.Open(TLine::Network)) != nullptr; }));
    EXPECT_GE(steady_clock::now() - sent, restartTime) << "taken while restarting";
    EXPECT_EQ(again->Ask(PrinterId(65), 12), IdBlock("3.1.4-test"));
    host_ = std::move(again);
  }

  // The restart command restarts it too, and keeps the version.
  const auto restart = steady_clock::now();
  if (GetParam() == TLine::Serial) {
    EXPECT_EQ(host_->Ask(Concat({{0x1F, 0x72}, RealTime(1), PrinterId(65)}), 13),
              Concat({{0x12}, IdBlock("3.1.4-test")}));
  } else {
    ASSERT_TRUE(host_->Send({0x1F, 0x72}));
    host_.reset();  // the restart command is told from the reprint switch at the job's end
    ASSERT_TRUE(printer_.WaitForOut("vprinter: restarting"));
    std::unique_ptr<TPrinterPeer> again;
    ASSERT_TRUE(Eventually([&] { return (again = printer_.Open(TLine::Network)) != nullptr; }));
    EXPECT_EQ(again->Ask(Concat({RealTime(1), PrinterId(65)}), 13), Concat({{0x12}, IdBlock("3.1.4-test")}));
  }
  EXPECT_GE(steady_clock::now() - restart, restartTime) << "answered while restarting";

  const std::string out = printer_.Out();
  EXPECT_TRUE(Contains(out, "firmware download: 3000 bytes, invalid (word sum is not zero)\n")) << out;
  EXPECT_TRUE(Contains(out, "firmware download: 3000 bytes, valid\n")) << out;
  EXPECT_TRUE(Contains(out, "vprinter: firmware 3.1.4-test written; restarting (silent for " +
                                std::to_string(std::chrono::milliseconds(restartTime).count()) + " ms)\n"))
      << out;
  EXPECT_TRUE(Contains(out, "vprinter: up again, firmware 3.1.4-test\n")) << out;
  EXPECT_TRUE(Contains(out, "] restart\n")) << out;
  EXPECT_EQ(CountOf(out, "vprinter: up again"), 2u) << out;
  if (GetParam() == TLine::Network) {
    EXPECT_EQ(CountOf(out, "vprinter: network interfaces down for the restart: 1 connection(s) dropped"), 2u) << out;
  }
}

TEST_P(PrinterAnswersTest, HeldDataIsPrintedOnceReadyWhileRealTimeQuestionsAreAnsweredAtOnce) {
  Start({"--state", "paper-out"});
  ASSERT_TRUE(host_->Send(Concat({BytesOf("held line"), {0x0A}, TransmitStatus(1)})));
  // Answered although everything before it waits; by then the printer has taken in
  // what was sent before the question.
  EXPECT_EQ(host_->Ask(RealTime(1), 1), (Bytes{0x1A}));
  EXPECT_TRUE(Contains(printer_.Out(), "holding print data: the printer is paper-out")) << printer_.Out();
  EXPECT_FALSE(Contains(printer_.Out(), "text: \"held line\"")) << printer_.Out();

  ASSERT_TRUE(printer_.Write("state ready\n"));
  // GS r is answered in its turn, after the held line has been printed.
  EXPECT_EQ(host_->Read(1), (Bytes{0x00}));
  const std::string out = printer_.Out();
  const auto text = out.find("text: \"held line\"");
  const auto status = out.find("transmit status 1 (paper sensor) \xE2\x86\x92 0x00: paper adequate");
  ASSERT_NE(text, std::string::npos) << out;
  ASSERT_NE(status, std::string::npos) << out;
  EXPECT_LT(text, status) << out;
}

TEST_P(PrinterAnswersTest, AFullReceiveBufferStopsTheSenderUntilTheCoverIsClosed) {
  // A long gap: the serial job must not end while the test, on a busy machine, takes its
  // time to send the rest of the image.
  Start({"--state", "cover-open", "--gap", "60000"});
  if (GetParam() == TLine::Network) {
    // A small send buffer of our own, so what the kernels keep for us stays small.
    const int size = 64 * 1024;
    ::setsockopt(host_->Fd(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }
  // One raster image far larger than every buffer on its way: 8000 x 2000 dots.
  const Bytes image = Concat({{0x1D, 0x76, 0x30, 0x00, 0xE8, 0x03, 0xD0, 0x07}, Bytes(2000000, 0x55), {0x0A}});
  const std::size_t sent = host_->SendUntilBlocked(image, 1500ms);
  EXPECT_LT(sent, image.size()) << "the printer took everything while its cover was open";
  EXPECT_FALSE(Contains(printer_.Out(), "raster image")) << printer_.Out();

  ASSERT_TRUE(printer_.Say("state ready", "vprinter: state ready"));
  ASSERT_TRUE(host_->Send(Bytes(image.begin() + static_cast<std::ptrdiff_t>(sent), image.end())));
  // Answered only once everything before it has been read.
  EXPECT_EQ(host_->Ask(RealTime(1), 1), (Bytes{0x12}));
  EXPECT_TRUE(printer_.WaitForOut("] raster image: 8000 x 2000 dots, mode 0, 2000000 data bytes\n")) << printer_.Out();
}

INSTANTIATE_TEST_SUITE_P(Lines, PrinterAnswersTest, testing::Values(TLine::Serial, TLine::Network),
                         [](const testing::TestParamInfo<TLine>& line) { return LineName(line.param); });

// A host that has closed its side still gets its job printed once the printer is ready,
// and a held connection ends as its own job then.
TEST(PrinterAnswersNetworkTest, AJobHeldAfterItsSenderLeftEndsWhenPrinted) {
  TVprinterRun printer;
  ASSERT_TRUE(printer.Start({"--state", "offline"})) << printer.Out();
  {
    const auto host = printer.Open(TLine::Network);
    ASSERT_TRUE(host);
    ASSERT_TRUE(host->Send(Concat({BytesOf("after the close"), {0x0A, 0x1B, 0x69}})));
    EXPECT_EQ(host->Ask(RealTime(1), 1), (Bytes{0x1A}));
  }
  EXPECT_FALSE(Contains(printer.Out(), "end of job")) << printer.Out();
  ASSERT_TRUE(printer.Write("state ready\n"));
  EXPECT_TRUE(printer.WaitForOut("[network #1] end of job, 21 bytes\n")) << printer.Out();
  const std::string out = printer.Out();
  EXPECT_LT(out.find("[network #1] full cut\n"), out.find("[network #1] end of job")) << out;
}

}  // namespace
}  // namespace talven::test
