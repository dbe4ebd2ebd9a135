#include "tools/vprinter/decoder/PrinterDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/firmware/FirmwareFileMaker.h"

namespace talven {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test_files::MakeFirmware;

// What a test compares: offset, kind and text (Raw has tests of its own).
struct Expected {
  std::size_t Offset;
  std::string Kind;
  std::string Text;
  bool operator==(const Expected&) const = default;
};

void PrintTo(const Expected& e, std::ostream* os) {
  *os << "{" << e.Offset << ", " << e.Kind << ", " << e.Text << "}";
}

std::vector<Expected> Strip(const std::vector<TDecodedLine>& lines) {
  std::vector<Expected> out;
  for (const auto& l : lines) out.push_back({l.Offset, l.Kind, l.Text});
  return out;
}

void Append(std::vector<TDecodedLine>& to, std::vector<TDecodedLine> from) {
  to.insert(to.end(), from.begin(), from.end());
}

// The job fed in reads that end at each of `cuts`, then finished.
std::vector<TDecodedLine> DecodeInReads(const Bytes& job, const std::vector<std::size_t>& cuts) {
  TPrinterDecoder decoder;
  std::vector<TDecodedLine> lines;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    cut = std::min(cut, job.size());
    Append(lines, decoder.Feed(job.data() + from, cut - from));
    from = cut;
  }
  Append(lines, decoder.Feed(job.data() + from, job.size() - from));
  Append(lines, decoder.Finish());
  return lines;
}

std::vector<TDecodedLine> DecodeWhole(const Bytes& job) { return DecodeInReads(job, {}); }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct DecodeCase {
  const char* Name;
  Bytes Job;
  std::vector<Expected> Lines;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.Name; }

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, GivesOneLinePerCommand) {
  EXPECT_EQ(Strip(DecodeWhole(GetParam().Job)), GetParam().Lines);
}

// Every command also decodes the same when its bytes arrive one at a time.
TEST_P(DecodeTable, SameLinesByteByByte) {
  const Bytes& job = GetParam().Job;
  std::vector<std::size_t> cuts;
  for (std::size_t i = 1; i < job.size(); ++i) cuts.push_back(i);
  EXPECT_EQ(Strip(DecodeInReads(job, cuts)), GetParam().Lines);
}

const char kStartupParameters[] =
    "parameters: baud 19200, cutter fitted, buzzer fitted, drawer fitted, 48 characters "
    "per line, density normal, code page CHINESE, parity NONE, font A";

INSTANTIATE_TEST_SUITE_P(
    Commands, DecodeTable,
    ::testing::Values(
        DecodeCase{"crLf", {0x0D, 0x0A}, {{0, "feed", "line feed (CR LF)"}}},
        DecodeCase{"lf", {0x0A}, {{0, "feed", "line feed (LF)"}}},
        DecodeCase{"loneCrThenText",
                   {0x0D, 'x', 0x0D},
                   {{0, "feed", "carriage return (CR)"},
                    {1, "text", "text: \"x\""},
                    {2, "feed", "carriage return (CR)"}}},
        DecodeCase{"drawerKick",
                   {0x1B, 0x70, 0x00, 0x80, 0x80},
                   {{0, "drawer", "drawer kick: pin 2, on 256 ms, off 256 ms"}}},
        DecodeCase{"drawerKickPin5",
                   {0x1B, 0x70, 0x31, 0x19, 0xFA},
                   {{0, "drawer", "drawer kick: pin 5, on 50 ms, off 500 ms"}}},
        DecodeCase{"escICut", {0x1B, 0x69}, {{0, "cut", "full cut"}}},
        DecodeCase{"buzzer", {0x1B, 0x42, 0x01, 0x04}, {{0, "buzzer", "buzzer: count 1, time 4"}}},
        DecodeCase{"gsVModes",
                   {0x1D, 0x56, 0x00, 0x1D, 0x56, 0x01, 0x1D, 0x56, 0x30, 0x1D, 0x56, 0x31,
                    0x1D, 0x56, 0x41, 0x05, 0x1D, 0x56, 0x42, 0x00},
                   {{0, "cut", "full cut"},
                    {3, "cut", "partial cut"},
                    {6, "cut", "full cut"},
                    {9, "cut", "partial cut"},
                    {12, "cut", "feed 5 and full cut"},
                    {16, "cut", "feed 0 and partial cut"}}},
        // Back to back without a mode, as the counted cutter test sends them; the last
        // one ends the job.
        DecodeCase{"gsVWithoutMode",
                   {0x1D, 0x56, 0x1D, 0x56, 0x1D, 0x56},
                   {{0, "cut", "cut (no mode)"}, {2, "cut", "cut (no mode)"},
                    {4, "cut", "cut (no mode)"}}},
        DecodeCase{"gsVModeGivenAsLetter",
                   {0x1D, 0x56, 'A', 'B'},
                   {{0, "cut", "feed 66 and full cut"}}},
        DecodeCase{"startupParameterBlock",
                   {0x1F, 0x73, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00},
                   {{0, "parameters", kStartupParameters}}},
        DecodeCase{"changedParameterBlock",
                   {0x1F, 0x73, 0x06, 0x01, 0x01, 0x01, 0x01, 0x01, 0x2F, 0x02, 0x02},
                   {{0, "parameters",
                     "parameters: baud 1200, cutter not fitted, buzzer not fitted, drawer not "
                     "fitted, 40 characters per line, density darker, code page Cp874, parity "
                     "EVEN, font C"}}},
        DecodeCase{"parameterBlockOutOfRange",
                   {0x1F, 0x73, 0x07, 0x02, 0x00, 0x00, 0x02, 0x00, 0x0C, 0x03, 0x03},
                   {{0, "parameters",
                     "parameters: baud unknown (0x07), cutter unknown (0x02), buzzer fitted, "
                     "drawer fitted, unknown (0x02) characters per line, density normal, code "
                     "page 12 (not in the table), parity unknown (0x03), font unknown (0x03)"}}},
        DecodeCase{"hebrewCodePage",
                   {0x1F, 0x73, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x00},
                   {{0, "parameters",
                     "parameters: baud 19200, cutter fitted, buzzer fitted, drawer fitted, 48 "
                     "characters per line, density normal, code page CP862 [Hebrew], parity "
                     "NONE, font A"}}},
        DecodeCase{"switches",
                   {0x1F, 0x72, 0x00, 0x1F, 0x72, 0x01, 0x1F, 0x74, 0x00, 0x1F, 0x74, 0x01},
                   {{0, "parameters", "reprint after paper out: off"},
                    {3, "parameters", "reprint after paper out: on"},
                    {6, "parameters", "beep after printing: off"},
                    {9, "parameters", "beep after printing: on"}}},
        DecodeCase{"restartAtEndOfJob", {0x1F, 0x72}, {{0, "restart", "restart"}}},
        DecodeCase{"restartThenCut",
                   {0x1F, 0x72, 0x1B, 0x69},
                   {{0, "restart", "restart"}, {2, "cut", "full cut"}}},
        DecodeCase{"restartThenText",
                   {0x1F, 0x72, 0x02, 'o', 'k'},
                   {{0, "restart", "restart"}, {2, "unknown", "unknown: 02"},
                    {3, "text", "text: \"ok\""}}},
        DecodeCase{"textLines",
                   Concat({Text("Total: 12.50"), {0x0A}, Text("say \"hi\" \\o/"), {0x0D, 0x0A}}),
                   {{0, "text", "text: \"Total: 12.50\""},
                    {12, "feed", "line feed (LF)"},
                    {13, "text", "text: \"say \\\"hi\\\" \\\\o/\""},
                    {25, "feed", "line feed (CR LF)"}}},
        DecodeCase{"utf8Text",
                   Concat({Text("\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x96\xA8"), {0x0A}}),
                   {{0, "text", "text: \"\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x96\xA8\""},
                    {11, "feed", "line feed (LF)"}}},
        // A prefix and a byte that starts no command of the set are one unknown command,
        // whatever that byte is: the printer reads both.
        DecodeCase{"unknownBytesKeepTheirPlace",
                   {0x07, 0xFE, 'A', 0x1B, 0x7A, 0x1B, 0x1B, 0x40, 0x1D, 0x0A, 0x1C, 0x7F},
                   {{0, "unknown", "unknown: 07 FE"},
                    {2, "text", "text: \"A\""},
                    {3, "unknown", "unknown: 1B 7A"},
                    {5, "unknown", "unknown: 1B 1B"},
                    {7, "text", "text: \"@\""},
                    {8, "unknown", "unknown: 1D 0A"},
                    {10, "unknown", "unknown: 1C 7F"}}},
        // The rest of the printer's set, framed by its length: parameters and data never
        // show as text, and a real-time question inside them is data.
        DecodeCase{"commandsOfTheSet",
                   Concat({{0x1D, 0x6B, 0x02}, Text("590123412345"), {0x00, 0x0A},
                           {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x43, 0x04},
                           {0x1C, 0x28, 0x41, 0x02, 0x00, 0x30, 0x00},
                           {0x1D, 0x6B, 0x49, 0x05, 0x7B, 0x42, 0x10, 0x04, 0x01}, {0x1B, 0x52, 0x02}}),
                   {{0, "command", "GS k (barcode): 1D 6B 02 35 39 30 31 32 33 34 31 32 33 34 35 00"},
                    {16, "feed", "line feed (LF)"},
                    {17, "command", "GS ( k (2D code): 1D 28 6B 03 00 31 43 04"},
                    {25, "command", "FS ( A (double-byte character style): 1C 28 41 02 00 30 00"},
                    {32, "command", "GS k (barcode): 1D 6B 49 05 7B 42 10 04 01"},
                    {41, "command", "ESC R (international character set): 1B 52 02"}}},
        // Long data passes as it comes; FS q's images are sized one by one.
        DecodeCase{"longCommandsStream",
                   Concat({{0x1D, 0x38, 0x4C, 0x0A, 0x00, 0x00, 0x00, 0x30, 0x70}, Bytes(8, 'x'),
                           {0x1C, 0x71, 0x02, 0x01, 0x00, 0x01, 0x00}, Bytes(8, 'y'), {0x01, 0x00, 0x00, 0x00},
                           {0x0A}}),
                   {{0, "command", "GS 8 L (graphics): 1D 38 4C 0A 00 00 00 30 70 78 78 78 78 78 78 78 \xE2\x80\xA6 (17 bytes)"},
                    {17, "command", "FS q (define NV bit images): 1C 71 02 \xE2\x80\xA6 (19 bytes)"},
                    {36, "feed", "line feed (LF)"}}},
        DecodeCase{"commandOfTheSetCutOff",
                   {0x1D, 0x28, 0x6B, 0x08, 0x00, 0x31, 0x50, 0x30, 'a'},
                   {{0, "truncated", "truncated GS ( k (2D code) (9 of 13 bytes): 1D 28 6B 08 00 31 50 30 61"}}},
        DecodeCase{"barcodeWithoutItsEnd",
                   {0x1D, 0x6B, 0x04, 'A', 'B'},
                   {{0, "truncated", "truncated GS k (barcode) (5 bytes): 1D 6B 04 41 42"}}},
        // C3 needs a continuation byte; "(" is none, so C3 alone is no text.
        DecodeCase{"illFormedUtf8",
                   {'A', 0xC3, '(', 'B', 0xED, 0xA0, 0x80},
                   {{0, "text", "text: \"A\""},
                    {1, "unknown", "unknown: C3"},
                    {2, "text", "text: \"(B\""},
                    {4, "unknown", "unknown: ED A0 80"}}},
        DecodeCase{"styles",
                   {0x1B, 0x40, 0x1B, 0x45, 0x01, 0x1B, 0x45, 0x00, 0x1B, 0x21, 0x38, 0x1D,
                    0x21, 0x11, 0x1B, 0x61, 0x01, 0x1B, 0x61, 0x32, 0x1B, 0x64, 0x03},
                   {{0, "init", "initialize"},
                    {2, "style", "bold on"},
                    {5, "style", "bold off"},
                    {8, "style", "print mode 0x38: font A, bold, double height, double width"},
                    {11, "style", "character size: width 2, height 2"},
                    {14, "style", "align centre"},
                    {17, "style", "align right"},
                    {20, "feed", "feed 3 lines"}}},
        DecodeCase{"rasterImage",
                   Concat({{0x1D, 0x76, 0x30, 0x00, 0x02, 0x00, 0x03, 0x00},
                           Bytes(6, 0x0A),
                           {0x1B, 0x69}}),
                   {{0, "image", "raster image: 16 x 3 dots, mode 0, 6 data bytes"},
                    {14, "cut", "full cut"}}},
        DecodeCase{"rasterImageCutOff",
                   Concat({{0x1D, 0x76, 0x30, 0x00, 0x02, 0x00, 0x03, 0x00}, Bytes(4, 0xFF)}),
                   {{0, "truncated",
                     "truncated raster image: 16 x 3 dots, mode 0: 4 of 6 data bytes"}}},
        DecodeCase{"drawerKickCutOff",
                   {0x1B, 0x70},
                   {{0, "truncated", "truncated ESC p (2 of 5 bytes): 1B 70"}}},
        DecodeCase{"parameterBlockCutOff",
                   {0x0A, 0x1F, 0x73, 0x02, 0x00},
                   {{0, "feed", "line feed (LF)"},
                    {1, "truncated", "truncated parameter block (4 of 11 bytes): 1F 73 02 00"}}},
        DecodeCase{"prefixAloneAtEnd",
                   {'x', 0x1F},
                   {{0, "text", "text: \"x\""},
                    {1, "truncated", "truncated US (1 of 2 bytes): 1F"}}},
        DecodeCase{"gsVFeedCutOff",
                   {0x1D, 0x56, 0x41},
                   {{0, "truncated", "truncated GS V (3 of 4 bytes): 1D 56 41"}}},
        DecodeCase{"questions",
                   {0x10, 0x04, 0x01, 0x10, 0x04, 0x04, 0x1D, 0x49, 0x43, 0x1D, 0x49, 0x31, 0x1D, 0x72,
                    0x02, 0x1D, 0x61, 0x0A, 0x1D, 0x61, 0x00},
                   {{0, "status", "real-time status 1 (printer)"},
                    {3, "status", "real-time status 4 (paper roll sensor)"},
                    {6, "identity", "printer ID 67 (model)"},
                    {9, "identity", "printer ID 49 (model ID)"},
                    {12, "status", "transmit status 2 (drawer)"},
                    {15, "auto-status", "automatic status back: online, paper sensor"},
                    {18, "auto-status", "automatic status back: off"}}},
        // A real-time question is found wherever a command may start; any other DLE is
        // an unknown byte like before.
        DecodeCase{"realTimeQuestionAmongUnknownBytes",
                   {0x07, 0x10, 0x04, 0x02, 0x10, 0x05, 0x10, 0x04, 0x07, 0x1B, 0x10, 0x04, 0x03, 0x10},
                   {{0, "unknown", "unknown: 07"},
                    {1, "status", "real-time status 2 (offline cause)"},
                    {4, "unknown", "unknown: 10 05 10 04 07"},
                    {9, "unknown", "unknown: 1B"},
                    {10, "status", "real-time status 3 (error cause)"},
                    {13, "unknown", "unknown: 10"}}},
        DecodeCase{"questionCutOff",
                   {0x1D, 0x49},
                   {{0, "truncated", "truncated GS I (2 of 3 bytes): 1D 49"}}}),
    [](const auto& testCase) { return std::string(testCase.param.Name); });

// Multi-command jobs fed in two reads split at every point give the lines of the
// whole job; the leftover of one read must carry over exactly.
TEST(PrinterDecoder, EverySplitPointGivesTheSameLines) {
  Bytes firmware = MakeFirmware(260);
  const std::vector<Bytes> jobs = {
      Concat({Text("Caf\xC3\xA9 \xE4\xB8\xAD"), {0x0D, 0x0A, 0x1B, 0x70, 0x00, 0x80, 0x80},
              {0x07, 0x1D, 0x56, 0x1D, 0x56, 0x41, 0x03, 0x1F, 0x72, 0x1F, 0x72, 0x01}}),
      Concat({{0x1F, 0x75, 0x00, 0x00, 0x01, 0x04}, firmware, {0x1F, 0x72}}),
      Concat({{0x1F, 0x73, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00},
              {0x1D, 0x76, 0x30, 0x00, 0x01, 0x00, 0x02, 0x00, 0xAA, 0x55},
              {0xFE, 0xFF, 0x0D}}),
  };
  for (const Bytes& job : jobs) {
    const auto whole = DecodeWhole(job);
    for (std::size_t cut = 0; cut <= job.size(); ++cut) {
      ASSERT_EQ(DecodeInReads(job, {cut}), whole) << "split at " << cut;
    }
  }
}

TEST(PrinterDecoder, CountedCutterPatternGivesOneCutPerPair) {
  Bytes job;
  for (int i = 0; i < 100; ++i) job.insert(job.end(), {0x1D, 0x56});
  const auto lines = DecodeInReads(job, {7, 100, 101});
  ASSERT_EQ(lines.size(), 100u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], (TDecodedLine{2 * i, "cut", "cut (no mode)", {0x1D, 0x56}}));
  }
}

TEST(PrinterDecoder, CompleteCommandsAreReportedWithoutWaitingForTheEnd) {
  TPrinterDecoder decoder;
  const Bytes drawer = {0x1B, 0x70, 0x00, 0x80, 0x80};
  EXPECT_EQ(decoder.Feed(drawer.data(), drawer.size()),
            (std::vector<TDecodedLine>{
                {0, "drawer", "drawer kick: pin 2, on 256 ms, off 256 ms", drawer}}));
  // 1F 72 may still become the reprint switch: nothing until the next byte decides.
  const Bytes restart = {0x1F, 0x72};
  EXPECT_TRUE(decoder.Feed(restart.data(), restart.size()).empty());
  const Bytes cut = {0x1B, 0x69};
  EXPECT_EQ(Strip(decoder.Feed(cut.data(), cut.size())),
            (std::vector<Expected>{{5, "restart", "restart"}, {7, "cut", "full cut"}}));
  EXPECT_TRUE(decoder.Finish().empty());
}

TEST(PrinterDecoder, FinishStartsANewJobAtOffsetZero) {
  TPrinterDecoder decoder;
  const Bytes first = {0x0A, 0x1B, 0x70, 0x00};
  decoder.Feed(first.data(), first.size());
  EXPECT_EQ(Strip(decoder.Finish()),
            (std::vector<Expected>{
                {1, "truncated", "truncated ESC p (3 of 5 bytes): 1B 70 00"}}));
  const Bytes second = {0x1B, 0x69};
  EXPECT_EQ(Strip(decoder.Feed(second.data(), second.size())),
            (std::vector<Expected>{{0, "cut", "full cut"}}));
}

TEST(PrinterDecoder, LongRunsAreCutIntoBoundedLines) {
  const Bytes job = Concat({Bytes(2500, 'a'), Bytes(20, 0x07)});
  const auto lines = DecodeInReads(job, {1000, 1500});
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].Text, "text: \"" + std::string(1024, 'a') + "\"");
  EXPECT_EQ(lines[1].Offset, 1024u);
  EXPECT_EQ(lines[2].Text, "text: \"" + std::string(452, 'a') + "\"");
  EXPECT_EQ(lines[3].Offset, 2500u);
  EXPECT_EQ(lines[3].Raw, Bytes(16, 0x07));
  EXPECT_EQ(lines[4].Text, "unknown: 07 07 07 07");
}

Bytes FirmwareFrame(const Bytes& payload, std::uint32_t announced) {
  return Concat({{0x1F, 0x75, static_cast<std::uint8_t>(announced >> 24),
                  static_cast<std::uint8_t>(announced >> 16),
                  static_cast<std::uint8_t>(announced >> 8),
                  static_cast<std::uint8_t>(announced)},
                 payload});
}

TEST(PrinterDecoder, FirmwareFrames) {
  const Bytes valid = MakeFirmware(1003);
  Bytes flipped = valid;
  flipped[500] ^= 0x04;
  struct Case {
    const char* Name;
    Bytes Job;
    std::vector<Expected> Lines;
  };
  const std::vector<Case> cases = {
      {"valid then more commands",
       Concat({FirmwareFrame(valid, 1003), {0x1B, 0x69}}),
       {{0, "firmware", "firmware download: 1003 bytes, valid"}, {1009, "cut", "full cut"}}},
      {"bit flipped",
       FirmwareFrame(flipped, 1003),
       {{0, "firmware", "firmware download: 1003 bytes, invalid (word sum is not zero)"}}},
      {"short",
       FirmwareFrame(Bytes(valid.begin(), valid.begin() + 600), 1003),
       {{0, "firmware",
         "firmware download: 1003 bytes announced, 600 arrived (short by 403), invalid "
         "(length field does not match the size)"}}},
      {"huge size announced, little sent",
       FirmwareFrame(Bytes(10, 0), 0xFFFFFFFFu),
       {{0, "firmware",
         "firmware download: 4294967295 bytes announced, 10 arrived (short by 4294967285), "
         "invalid (shorter than 256 bytes)"}}},
      {"empty payload",
       Concat({FirmwareFrame({}, 0), {0x0A}}),
       {{0, "firmware", "firmware download: 0 bytes, invalid (shorter than 256 bytes)"},
        {6, "feed", "line feed (LF)"}}},
      {"header cut off",
       {0x1F, 0x75, 0x00, 0x00},
       {{0, "truncated", "truncated firmware header (4 of 6 bytes): 1F 75 00 00"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Strip(DecodeInReads(c.Job, {3, 7, 300})), c.Lines);
  }
}

TEST(PrinterDecoder, FirmwareLineCarriesTheFrameHeaderAsRaw) {
  const auto lines = DecodeWhole(FirmwareFrame(MakeFirmware(256), 256));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Raw, (Bytes{0x1F, 0x75, 0x00, 0x00, 0x01, 0x00}));
}

}  // namespace
}  // namespace talven
