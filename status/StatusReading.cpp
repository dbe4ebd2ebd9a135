#include "status/StatusReading.h"

#include <set>

#include "status/PrinterQuestions.h"

namespace talven {

const char* ReadingOutcomeName(TReadingOutcome outcome) {
  switch (outcome) {
    case TReadingOutcome::Answered: return "answered";
    case TReadingOutcome::NoAnswer: return "no-answer";
    case TReadingOutcome::BadAnswer: return "bad-answer";
    case TReadingOutcome::PortError: return "port-error";
    case TReadingOutcome::NoPath: return "no-path";
    case TReadingOutcome::Stopped: return "stopped";
  }
  return "no-answer";
}

TStatusReading ReadStatus(TPrinterLink& link, const TReadingTimes& times, const TStopCheck& stop) {
  TStatusReading reading;
  std::set<TQuestionGroup> unknown;
  bool answeredOnce = false;
  const auto end = [&](TReadingOutcome outcome, std::string detail) {
    reading.Outcome = outcome;
    reading.Detail = std::move(detail);
    return reading;
  };
  for (const TQuestionSpec& question : PrinterQuestions()) {
    if (unknown.contains(question.Group)) continue;
    if (stop && stop()) return end(TReadingOutcome::Stopped, "stopped");
    const std::string asked = HexBytes(question.Bytes);
    link.DropInput();
    if (!link.Send(question.Bytes)) {
      return end(answeredOnce ? TReadingOutcome::BadAnswer : TReadingOutcome::NoAnswer,
                 "the line failed while sending " + asked);
    }
    reading.Asked.insert(reading.Asked.end(), question.Bytes.begin(), question.Bytes.end());
    std::vector<std::uint8_t> received;
    const auto deadline = std::chrono::steady_clock::now() + times.Answer;
    for (;;) {
      const TAnswerScan scan = ScanAnswer(question.Id, received);
      if (scan.Check == TAnswerCheck::Complete) {
        const std::size_t used = scan.Skipped + scan.Length;
        reading.Answer.insert(reading.Answer.end(), received.begin(), received.begin() + static_cast<std::ptrdiff_t>(used));
        ApplyAnswer(question.Id, std::span(received).subspan(scan.Skipped, scan.Length), reading.State,
                    reading.Identity);
        answeredOnce = true;
        if (question.Id == TQuestion::PaperSensor) {
          reading.StateKnown = true;
          // Offline, a printer holds what it receives and answers the ID questions only
          // once online again: asking now would cost their waits and leave them queued.
          if (!reading.State.Online) unknown.insert({TQuestionGroup::PrinterId, TQuestionGroup::IdBlock});
        }
        break;
      }
      if (scan.Check == TAnswerCheck::Broken) {
        reading.Answer.insert(reading.Answer.end(), received.begin(), received.end());
        return end(TReadingOutcome::BadAnswer, "not a printer's answer to " + asked + ": " + scan.Why);
      }
      const TLinkRead read = link.Receive(received, deadline, stop);
      if (read == TLinkRead::Data) continue;
      if (read == TLinkRead::Stopped) return end(TReadingOutcome::Stopped, "stopped");
      const bool closed = read == TLinkRead::Closed;
      if (!received.empty()) {
        // Part of an answer, and no more coming: a block cut short.
        reading.Answer.insert(reading.Answer.end(), received.begin(), received.end());
        return end(TReadingOutcome::BadAnswer, "not a printer's answer to " + asked + ": " + HexBytes(received) +
                                                   (closed ? ", then the line closed" : ", then nothing more"));
      }
      if (question.Group == TQuestionGroup::RealTime) {
        const std::string why = closed ? "the line closed" : "no answer within " + std::to_string(times.Answer.count()) + " ms";
        if (!answeredOnce) return end(TReadingOutcome::NoAnswer, why + " to " + asked);
        return end(TReadingOutcome::BadAnswer, "not a printer's answer: " + why + " to " + asked);
      }
      if (closed) return end(TReadingOutcome::BadAnswer, "the line closed after " + asked);
      // A printer without this group of IDs ignores the question.
      unknown.insert(question.Group);
      break;
    }
  }
  reading.Outcome = TReadingOutcome::Answered;
  return reading;
}

}  // namespace talven
