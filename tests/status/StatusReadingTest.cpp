// The reading's course over a scripted link: what a printer may do that the virtual
// printer does not (interleave automatic status, answer late, answer a piece at a time,
// drop the line), and how each comes out. The link answers at once or never, so no case
// waits for real.
#include "status/StatusReading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "status/PrinterQuestions.h"

namespace talven {
namespace {

using Bytes = std::vector<std::uint8_t>;

// 5F, the text, 00.
Bytes Block(const std::string& text) {
  Bytes bytes(text.size() + 2, 0x00);
  bytes[0] = 0x5F;
  std::copy(text.begin(), text.end(), bytes.begin() + 1);
  return bytes;
}

// A healthy printer's answers, by question.
std::map<TQuestion, Bytes> Healthy() {
  using enum TQuestion;
  return {{PrinterStatus, {0x12}},     {OfflineCause, {0x12}},       {ErrorCause, {0x12}},
          {PaperSensor, {0x12}},       {ModelId, {0x26}},            {TypeId, {0x03}},
          {RomVersion, {0x21}},        {Firmware, Block("2.06.1")},  {Maker, Block("TALVEN")},
          {Model, Block("TV-80")},     {SerialNumber, Block("TV8024A00917")},
          {Fonts, Block("ANK 12x24")}};
}

// A printer on a line: each question's answer (none: it stays silent) arrives in the
// given pieces, one piece per wait; `Before` bytes arrive unasked ahead of a question,
// and are on the line when it is asked.
class TScriptedLink final : public TPrinterLink {
 public:
  std::map<TQuestion, Bytes> Answers = Healthy();
  std::map<TQuestion, Bytes> Before;
  std::size_t Piece = 64;        // bytes per wait
  bool CloseAfterAnswers = false;  // the line closes once the answers run out
  std::function<bool()> StopWhen;

  Bytes Sent;
  int Drops = 0;

  void DropInput() override {
    ++Drops;
    line_.clear();
  }
  bool Send(std::span<const std::uint8_t> bytes) override {
    Sent.insert(Sent.end(), bytes.begin(), bytes.end());
    for (const TQuestionSpec& q : PrinterQuestions()) {
      if (!std::equal(q.Bytes.begin(), q.Bytes.end(), bytes.begin(), bytes.end())) continue;
      if (const auto before = Before.find(q.Id); before != Before.end()) {
        line_.insert(line_.end(), before->second.begin(), before->second.end());
      }
      if (const auto answer = Answers.find(q.Id); answer != Answers.end()) {
        line_.insert(line_.end(), answer->second.begin(), answer->second.end());
      }
    }
    return true;
  }
  TLinkRead Receive(std::vector<std::uint8_t>& into, std::chrono::steady_clock::time_point,
                    const TStopCheck& stop) override {
    if (stop && stop()) return TLinkRead::Stopped;
    if (line_.empty()) return CloseAfterAnswers ? TLinkRead::Closed : TLinkRead::TimedOut;
    const std::size_t n = std::min(Piece, line_.size());
    into.insert(into.end(), line_.begin(), line_.begin() + static_cast<std::ptrdiff_t>(n));
    line_.erase(line_.begin(), line_.begin() + static_cast<std::ptrdiff_t>(n));
    return TLinkRead::Data;
  }

 private:
  std::deque<std::uint8_t> line_;
};

TStatusReading Read(TScriptedLink& link, TStopCheck stop = {}) { return ReadStatus(link, {}, stop); }

Bytes AllQuestions() {
  Bytes all;
  for (const TQuestionSpec& q : PrinterQuestions()) all.insert(all.end(), q.Bytes.begin(), q.Bytes.end());
  return all;
}

TEST(StatusReading, AHealthyPrinterIsReadyAndSaysWhoItIs) {
  TScriptedLink link;
  const TStatusReading reading = Read(link);
  EXPECT_EQ(reading.Outcome, TReadingOutcome::Answered);
  EXPECT_TRUE(reading.StateKnown);
  EXPECT_TRUE(reading.Ready());
  EXPECT_EQ(reading.Identity.Model, "TV-80");
  EXPECT_EQ(reading.Identity.Maker, "TALVEN");
  EXPECT_EQ(reading.Identity.Firmware, "2.06.1");
  EXPECT_EQ(reading.Identity.SerialNumber, "TV8024A00917");
  EXPECT_EQ(reading.Identity.ModelId, std::uint8_t{0x26});
  EXPECT_EQ(link.Sent, AllQuestions()) << "the questions and nothing else";
  EXPECT_EQ(reading.Asked, AllQuestions());
  EXPECT_EQ(HexBytes(reading.Answer).substr(0, 23), "12 12 12 12 26 03 21 5F");
  EXPECT_EQ(link.Drops, 12) << "stale input dropped before every question";
  EXPECT_TRUE(reading.Detail.empty());
}

struct TCourse {
  const char* Name;
  std::function<void(TScriptedLink&)> Printer;
  TReadingOutcome Outcome;
  std::size_t QuestionsAsked;
  const char* Detail;  // a part of it
};

TEST(StatusReading, EachCourseComesToItsOutcome) {
  using enum TQuestion;
  const TCourse courses[] = {
      {"silent", [](TScriptedLink& l) { l.Answers.clear(); }, TReadingOutcome::NoAnswer, 1,
       "no answer within 1000 ms to 10 04 01"},
      {"every answer inverted", [](TScriptedLink& l) { l.Answers[PrinterStatus] = {0xED}; },
       TReadingOutcome::BadAnswer, 1, "real-time status ED"},
      {"a later status wrong", [](TScriptedLink& l) { l.Answers[ErrorCause] = {0x13}; }, TReadingOutcome::BadAnswer,
       3, "not a printer's answer to 10 04 03"},
      {"a later status missing", [](TScriptedLink& l) { l.Answers.erase(PaperSensor); }, TReadingOutcome::BadAnswer,
       4, "no answer within 1000 ms to 10 04 04"},
      {"an ID block cut short", [](TScriptedLink& l) { l.Answers[Firmware] = {0x5F, '2', '.', '0'}; },
       TReadingOutcome::BadAnswer, 8, "5F 32 2E 30, no whole answer within 2000 ms"},
      {"the line closes after the state",
       [](TScriptedLink& l) {
         l.Answers.erase(ModelId);
         l.CloseAfterAnswers = true;
       },
       TReadingOutcome::BadAnswer, 5, "the line closed after 1D 49 01"},
      {"the line closes at once",
       [](TScriptedLink& l) {
         l.Answers.clear();
         l.CloseAfterAnswers = true;
       },
       TReadingOutcome::NoAnswer, 1, "the line closed to 10 04 01"},
      {"no ID blocks known",
       [](TScriptedLink& l) {
         for (TQuestion q : {Firmware, Maker, Model, SerialNumber, Fonts}) l.Answers.erase(q);
       },
       TReadingOutcome::Answered, 8, ""},
      {"no IDs at all",
       [](TScriptedLink& l) {
         for (TQuestion q : {ModelId, TypeId, RomVersion, Firmware, Maker, Model, SerialNumber, Fonts}) {
           l.Answers.erase(q);
         }
       },
       TReadingOutcome::Answered, 6, ""},
      {"offline: IDs not asked",
       [](TScriptedLink& l) {
         l.Answers[PrinterStatus] = {0x1A};
         l.Answers[OfflineCause] = {0x32};
         l.Answers[PaperSensor] = {0x7E};
       },
       TReadingOutcome::Answered, 4, ""},
      {"automatic statuses interleaved",
       [](TScriptedLink& l) {
         l.Before[PrinterStatus] = {0x10, 0x00, 0x00, 0x00};
         l.Before[Model] = {0x14, 0x00, 0x00, 0x00};
       },
       TReadingOutcome::Answered, 12, ""},
      {"answers a byte at a time", [](TScriptedLink& l) { l.Piece = 1; }, TReadingOutcome::Answered, 12, ""},
  };
  for (const TCourse& course : courses) {
    SCOPED_TRACE(course.Name);
    TScriptedLink link;
    course.Printer(link);
    const TStatusReading reading = Read(link);
    EXPECT_EQ(reading.Outcome, course.Outcome) << reading.Detail;
    EXPECT_EQ(reading.Asked.size(), course.QuestionsAsked * 3);
    EXPECT_EQ(link.Sent, reading.Asked);
    EXPECT_NE(reading.Detail.find(course.Detail), std::string::npos) << reading.Detail;
  }
}

TEST(StatusReading, WhatComesBackIsKeptAsItCame) {
  TScriptedLink link;
  link.Before[TQuestion::OfflineCause] = {0x10, 0x00, 0x00, 0x00};
  link.Answers[TQuestion::Maker] = {0x5F, 'T', 'A'};
  const TStatusReading reading = Read(link);
  EXPECT_EQ(reading.Outcome, TReadingOutcome::BadAnswer);
  EXPECT_EQ(HexBytes(reading.Answer), "12 10 00 00 00 12 12 12 26 03 21 5F 32 2E 30 36 2E 31 00 5F 54 41");
  EXPECT_TRUE(reading.StateKnown) << "the state came back right before the block went wrong";
  EXPECT_EQ(reading.Identity.Firmware, "2.06.1");
}

// Bytes after a whole answer (a late answer to an earlier question, line noise) are not
// the next question's answer, whether they came with it or are still on the line.
TEST(StatusReading, BytesLeftOverAfterAnAnswerAreNotTheNextAnswer) {
  for (const std::size_t piece : {std::size_t{1}, std::size_t{64}}) {
    SCOPED_TRACE(piece);
    TScriptedLink link;
    link.Piece = piece;
    link.Answers[TQuestion::OfflineCause] = {0x12, 0xED, 0xED};
    const TStatusReading reading = Read(link);
    EXPECT_EQ(reading.Outcome, TReadingOutcome::Answered) << reading.Detail;
    EXPECT_TRUE(reading.Ready());
  }
}

TEST(StatusReading, AStopEndsItAtOnce) {
  TScriptedLink link;
  int waits = 0;
  const TStatusReading reading = Read(link, [&] { return ++waits > 3; });
  EXPECT_EQ(reading.Outcome, TReadingOutcome::Stopped);
  EXPECT_LT(reading.Asked.size(), AllQuestions().size());
}

TEST(StatusReading, OutcomesHaveTheRecordsWords) {
  EXPECT_STREQ(ReadingOutcomeName(TReadingOutcome::Answered), "answered");
  EXPECT_STREQ(ReadingOutcomeName(TReadingOutcome::NoAnswer), "no-answer");
  EXPECT_STREQ(ReadingOutcomeName(TReadingOutcome::BadAnswer), "bad-answer");
  EXPECT_STREQ(ReadingOutcomeName(TReadingOutcome::NoPath), "no-path");
}

}  // namespace
}  // namespace talven
