#include "status/PrinterQuestions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace talven {
namespace {

using Bytes = std::vector<std::uint8_t>;
using enum TQuestion;
using enum TAnswerCheck;

// 5F, the text, 00.
Bytes Block(const std::string& text) {
  Bytes bytes(text.size() + 2, 0x00);
  bytes[0] = 0x5F;
  std::copy(text.begin(), text.end(), bytes.begin() + 1);
  return bytes;
}

Bytes Join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(PrinterQuestions, AreAskedStateFirstWithTheirBytes) {
  std::vector<std::string> asked;
  for (const TQuestionSpec& q : PrinterQuestions()) asked.push_back(HexBytes(q.Bytes));
  EXPECT_EQ(asked, (std::vector<std::string>{"10 04 01", "10 04 02", "10 04 03", "10 04 04", "1D 49 01", "1D 49 02",
                                             "1D 49 03", "1D 49 41", "1D 49 42", "1D 49 43", "1D 49 44", "1D 49 45"}));
  for (const TQuestionSpec& q : PrinterQuestions()) EXPECT_EQ(&QuestionSpec(q.Id), &q);
}

struct TScanCase {
  const char* Name;
  TQuestion Question;
  Bytes Received;
  TAnswerCheck Check;
  std::size_t Skipped = 0;
  std::size_t Length = 0;
};

const TScanCase kScans[] = {
    {"healthy status", PrinterStatus, {0x12}, Complete, 0, 1},
    {"nothing yet", PrinterStatus, {}, Incomplete},
    {"every byte inverted", PrinterStatus, {0xED}, Broken},
    {"bit 0 set", PrinterStatus, {0x13}, Broken},
    {"bit 7 set", PrinterStatus, {0x92}, Broken},
    {"bit 4 clear", OfflineCause, {0x02}, Broken},
    {"bit 1 clear", ErrorCause, {0x10}, Incomplete},  // the start of an automatic status
    {"after an automatic status", PaperSensor, {0x10, 0x00, 0x0F, 0x00, 0x7E}, Complete, 4, 1},
    {"half an automatic status", PrinterStatus, {0x18, 0x00}, Incomplete, 0},
    {"an automatic status with bit 7 set", PrinterStatus, {0x10, 0x80, 0x00, 0x00, 0x12}, Broken},
    {"two automatic statuses", PrinterStatus, {0x10, 0, 0, 0, 0x14, 0, 0, 0, 0x16}, Complete, 8, 1},
    {"model ID", ModelId, {0x26}, Complete, 0, 1},
    {"model ID with bit 4 set", ModelId, {0x36}, Broken},
    {"type ID inverted", TypeId, {0xFC}, Broken},
    {"ROM version", RomVersion, {0x21}, Complete, 0, 1},
    {"firmware block", Firmware, Block("2.06.1"), Complete, 0, 8},
    {"empty block", SerialNumber, Block(""), Complete, 0, 2},
    {"block without its 00 yet", Model, {0x5F, 'T', 'V'}, Incomplete},
    {"block starting with A0", Model, {0xA0, 0xAB}, Broken},
    {"block of 80 bytes of text", Fonts, Block(std::string(80, 'x')), Complete, 0, 82},
    {"block past 80 bytes", Fonts, Join({0x5F}, Bytes(81, 'x')), Broken},
    {"block after an automatic status", Maker, Join({0x10, 0, 0, 0}, Block("TALVEN")), Complete, 4, 8},
};

TEST(PrinterQuestions, AnAnswerIsToldFromBytesThatBreakItsFixedBits) {
  for (const TScanCase& c : kScans) {
    SCOPED_TRACE(c.Name);
    const TAnswerScan scan = ScanAnswer(c.Question, c.Received);
    EXPECT_EQ(scan.Check, c.Check);
    if (c.Check == Complete) {
      EXPECT_EQ(scan.Skipped, c.Skipped);
      EXPECT_EQ(scan.Length, c.Length);
    }
    EXPECT_EQ(scan.Why.empty(), c.Check != Broken) << scan.Why;
  }
}

// However the bytes are cut on their way, an answer is whole only once its last byte came.
TEST(PrinterQuestions, AnAnswerSplitAnywhereIsWholeOnlyAtItsEnd) {
  const Bytes received = Join({0x1C, 0x00, 0x03, 0x00}, Block("TV8024A00917"));
  for (std::size_t cut = 0; cut < received.size(); ++cut) {
    const TAnswerScan scan = ScanAnswer(SerialNumber, std::span(received).first(cut));
    EXPECT_EQ(scan.Check, Incomplete) << "cut at " << cut;
  }
  const TAnswerScan whole = ScanAnswer(SerialNumber, received);
  EXPECT_EQ(whole.Check, Complete);
  EXPECT_EQ(whole.Skipped + whole.Length, received.size());
}

struct TDecodeCase {
  const char* Name;
  TQuestion Question;
  Bytes Answer;
  TPrinterState State;  // from a ready printer's state
};

TPrinterState With(const std::function<void(TPrinterState&)>& change) {
  TPrinterState state;
  change(state);
  return state;
}

const std::vector<TDecodeCase>& DecodeCases() {
  static const std::vector<TDecodeCase> cases = {
      {"online", PrinterStatus, {0x12}, {}},
      {"drawer pin 3 high", PrinterStatus, {0x16}, With([](auto& s) { s.DrawerPin3High = true; })},
      {"offline", PrinterStatus, {0x1A}, With([](auto& s) { s.Online = false; })},
      {"cover open", OfflineCause, {0x16}, With([](auto& s) { s.CoverOpen = true; })},
      {"fed by the button", OfflineCause, {0x1A}, With([](auto& s) { s.PaperFedByButton = true; })},
      {"stopped by paper end", OfflineCause, {0x32}, With([](auto& s) { s.Paper = TPaper::Out; })},
      {"an error, its cause asked next", OfflineCause, {0x52}, {}},
      {"cutter error", ErrorCause, {0x1A}, With([](auto& s) { s.CutterError = true; })},
      {"unrecoverable error", ErrorCause, {0x32}, With([](auto& s) { s.UnrecoverableError = true; })},
      {"recoverable error", ErrorCause, {0x52}, With([](auto& s) { s.RecoverableError = true; })},
      {"paper adequate", PaperSensor, {0x12}, {}},
      {"near end, one sensor bit", PaperSensor, {0x16}, With([](auto& s) { s.Paper = TPaper::NearEnd; })},
      {"near end", PaperSensor, {0x1E}, With([](auto& s) { s.Paper = TPaper::NearEnd; })},
      {"paper end", PaperSensor, {0x7E}, With([](auto& s) { s.Paper = TPaper::Out; })},
      {"paper end, end sensor only", PaperSensor, {0x72}, With([](auto& s) { s.Paper = TPaper::Out; })},
  };
  return cases;
}

TEST(PrinterQuestions, RealTimeAnswersDecodeIntoTheState) {
  for (const TDecodeCase& c : DecodeCases()) {
    SCOPED_TRACE(c.Name);
    TPrinterState state;
    TPrinterIdentity identity;
    ApplyAnswer(c.Question, c.Answer, state, identity);
    EXPECT_EQ(state, c.State);
    EXPECT_EQ(identity, TPrinterIdentity{});
  }
}

TEST(PrinterQuestions, PaperEndFromEitherQuestionIsNotUndoneByTheOther) {
  TPrinterState state;
  TPrinterIdentity identity;
  ApplyAnswer(OfflineCause, Bytes{0x32}, state, identity);
  ApplyAnswer(PaperSensor, Bytes{0x1E}, state, identity);
  EXPECT_EQ(state.Paper, TPaper::Out);
}

TEST(PrinterQuestions, IdAnswersDecodeIntoTheIdentity) {
  TPrinterState state;
  TPrinterIdentity identity;
  ApplyAnswer(ModelId, Bytes{0x26}, state, identity);
  ApplyAnswer(TypeId, Bytes{0x03}, state, identity);
  ApplyAnswer(RomVersion, Bytes{0x21}, state, identity);
  ApplyAnswer(Firmware, Block("2.06.1"), state, identity);
  ApplyAnswer(Maker, Block("TALVEN"), state, identity);
  ApplyAnswer(Model, Block("TV-80"), state, identity);
  ApplyAnswer(SerialNumber, Block("TV8024A00917"), state, identity);
  ApplyAnswer(Fonts, Block("ANK 12x24"), state, identity);
  EXPECT_EQ(identity, (TPrinterIdentity{0x26, 0x03, 0x21, "2.06.1", "TALVEN", "TV-80", "TV8024A00917", "ANK 12x24"}));
  EXPECT_EQ(state, TPrinterState{});
}

struct TReadyCase {
  const char* Name;
  TPrinterState State;
  std::vector<TNotReady> Reasons;
};

TEST(PrinterQuestions, ReadinessNamesWhatStopsThePrinter) {
  using enum TNotReady;
  const TReadyCase cases[] = {
      {"ready", {}, {}},
      {"ready, drawer open", With([](auto& s) { s.DrawerPin3High = true; }), {}},
      {"paper out (offline too)", With([](auto& s) { s.Online = false; s.Paper = TPaper::Out; }), {PaperOut}},
      {"near end, still printing", With([](auto& s) { s.Paper = TPaper::NearEnd; }), {PaperNearEnd}},
      {"near end and offline", With([](auto& s) { s.Paper = TPaper::NearEnd; s.Online = false; }),
       {PaperNearEnd, Offline}},
      {"cover open", With([](auto& s) { s.Online = false; s.CoverOpen = true; }), {CoverOpen}},
      {"cutter error", With([](auto& s) { s.Online = false; s.CutterError = true; }), {CutterError}},
      {"two errors", With([](auto& s) { s.UnrecoverableError = true; s.RecoverableError = true; }),
       {UnrecoverableError, RecoverableError}},
      {"offline alone", With([](auto& s) { s.Online = false; }), {Offline}},
  };
  for (const TReadyCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(NotReadyReasons(c.State), c.Reasons);
    EXPECT_EQ(IsReady(c.State), c.Reasons.empty());
  }
}

}  // namespace
}  // namespace talven
