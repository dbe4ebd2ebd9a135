#include "status/StatusReading.h"

#include <algorithm>
#include <set>

namespace talven {

namespace {

using Clock = std::chrono::steady_clock;

void Keep(std::vector<std::uint8_t>& kept, std::span<const std::uint8_t> bytes) {
  const std::size_t room = kKeptAnswerBytes - std::min(kKeptAnswerBytes, kept.size());
  kept.insert(kept.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(room, bytes.size())));
}

// The bytes of an answer that went wrong, as a message shows them: all of a few, else
// the count and how they began.
std::string Described(const TAwaited& awaited) {
  constexpr std::size_t kShown = 16;
  if (awaited.Received <= 32 && awaited.Kept.size() == awaited.Received) return HexBytes(awaited.Kept);
  const std::size_t shown = std::min(kShown, awaited.Kept.size());
  return std::to_string(awaited.Received) + " bytes (" +
         HexBytes(std::span(awaited.Kept).first(shown)) + " ...)";
}

}  // namespace

const char* ReadingOutcomeName(TReadingOutcome outcome) {
  switch (outcome) {
    case TReadingOutcome::Answered: return "answered";
    case TReadingOutcome::NoAnswer: return "no-answer";
    case TReadingOutcome::BadAnswer: return "bad-answer";
    case TReadingOutcome::PortError: return "port-error";
    case TReadingOutcome::NoPath: return "no-path";
    case TReadingOutcome::Stopped: return "stopped";
    case TReadingOutcome::SpoolerError: return "spooler-error";
  }
  return "no-answer";
}

const char* ReadingCauseName(TReadingCause cause) {
  switch (cause) {
    case TReadingCause::None: return "";
    case TReadingCause::NothingListening: return "nothing-listening";
    case TReadingCause::NoSuchHost: return "no-such-host";
    case TReadingCause::NoAnswerInTime: return "no-answer-in-time";
    case TReadingCause::LineClosed: return "line-closed";
    case TReadingCause::NotAPrinter: return "not-a-printer";
    case TReadingCause::NotASerialPort: return "not-a-serial-port";
    case TReadingCause::PortHeld: return "port-held";
    case TReadingCause::PortFailed: return "port-failed";
    case TReadingCause::SpoolerFailed: return "spooler-failed";
  }
  return "";
}

TAwaited AwaitAnswer(TPrinterLink& link, TQuestion question, Clock::time_point deadline, const TStopCheck& stop) {
  TAwaited awaited;
  // What has come and is not yet passed over: at most one automatic status block or ID
  // block cut short, and the last read.
  std::vector<std::uint8_t> pending;
  for (;;) {
    const TAnswerScan scan = ScanAnswer(question, pending);
    if (scan.Check == TAnswerCheck::Complete) {
      const auto answer = std::span(pending).subspan(scan.Skipped, scan.Length);
      awaited.Answer.assign(answer.begin(), answer.end());
      Keep(awaited.Kept, std::span(pending).first(scan.Skipped + scan.Length));
      awaited.End = TAwaitEnd::Answered;
      return awaited;
    }
    if (scan.Check == TAnswerCheck::Broken) {
      Keep(awaited.Kept, pending);
      awaited.Why = scan.Why;
      awaited.End = TAwaitEnd::Broken;
      return awaited;
    }
    if (scan.Skipped > 0) {
      Keep(awaited.Kept, std::span(pending).first(scan.Skipped));
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(scan.Skipped));
    }
    const std::size_t before = pending.size();
    const TLinkRead read = link.Receive(pending, deadline, stop);
    awaited.Received += pending.size() - before;
    if (read == TLinkRead::Data) continue;
    if (read == TLinkRead::Stopped) {
      awaited.End = TAwaitEnd::Stopped;
      return awaited;
    }
    const bool closed = read == TLinkRead::Closed;
    if (awaited.Received == 0) {
      awaited.End = closed ? TAwaitEnd::Closed : TAwaitEnd::Silent;
      return awaited;
    }
    Keep(awaited.Kept, pending);
    awaited.LineClosed = closed;
    awaited.End = TAwaitEnd::Incomplete;
    return awaited;
  }
}

TStatusReading ReadStatus(TPrinterLink& link, const TReadingTimes& times, const TStopCheck& stop) {
  TStatusReading reading;
  std::set<TQuestionGroup> unknown;
  bool answeredOnce = false;
  const auto end = [&](TReadingOutcome outcome, TReadingCause cause, std::string detail) {
    reading.Outcome = outcome;
    reading.Cause = cause;
    reading.Detail = std::move(detail);
    return reading;
  };
  const auto notAPrinter = [&](std::string detail) {
    return end(TReadingOutcome::BadAnswer, TReadingCause::NotAPrinter, "not a printer's answer" + detail);
  };
  for (const TQuestionSpec& question : PrinterQuestions()) {
    if (unknown.contains(question.Group)) continue;
    if (stop && stop()) return end(TReadingOutcome::Stopped, TReadingCause::None, "stopped");
    const std::string asked = HexBytes(question.Bytes);
    link.DropInput();
    if (!link.Send(question.Bytes)) {
      if (answeredOnce) return notAPrinter(": the line failed while sending " + asked);
      return end(TReadingOutcome::NoAnswer, TReadingCause::LineClosed, "the line failed while sending " + asked);
    }
    reading.Asked.insert(reading.Asked.end(), question.Bytes.begin(), question.Bytes.end());
    const bool realTime = question.Group == TQuestionGroup::RealTime;
    const std::chrono::milliseconds wait = realTime ? times.Answer : std::max(times.Identity, times.Answer);
    const TAwaited awaited = AwaitAnswer(link, question.Id, Clock::now() + wait, stop);
    reading.Answer.insert(reading.Answer.end(), awaited.Kept.begin(), awaited.Kept.end());
    reading.AnswerBytes += awaited.Received;
    const std::string within = std::to_string(wait.count()) + " ms";
    switch (awaited.End) {
      case TAwaitEnd::Answered:
        ApplyAnswer(question.Id, awaited.Answer, reading.State, reading.Identity);
        answeredOnce = true;
        if (question.Id == TQuestion::PaperSensor) {
          reading.StateKnown = true;
          // Offline, a printer holds what it receives and answers the ID questions only
          // once online again: asking now would cost their waits and leave them queued.
          if (!reading.State.Online) unknown.insert({TQuestionGroup::PrinterId, TQuestionGroup::IdBlock});
        }
        continue;
      case TAwaitEnd::Stopped:
        return end(TReadingOutcome::Stopped, TReadingCause::None, "stopped");
      case TAwaitEnd::Broken:
        return notAPrinter(" to " + asked + ": " + awaited.Why);
      case TAwaitEnd::Incomplete:
        return notAPrinter(" to " + asked + ": " + Described(awaited) +
                           (awaited.LineClosed ? ", then the line closed" : ", no whole answer within " + within));
      case TAwaitEnd::Silent:
      case TAwaitEnd::Closed:
        break;
    }
    const bool closed = awaited.End == TAwaitEnd::Closed;
    if (realTime) {
      const std::string why = closed ? "the line closed" : "no answer within " + within;
      if (!answeredOnce) {
        return end(TReadingOutcome::NoAnswer, closed ? TReadingCause::LineClosed : TReadingCause::NoAnswerInTime,
                   why + " to " + asked);
      }
      return notAPrinter(": " + why + " to " + asked);
    }
    if (closed) return notAPrinter(": the line closed after " + asked);
    // A printer without this group of IDs ignores the question.
    unknown.insert(question.Group);
  }
  reading.Outcome = TReadingOutcome::Answered;
  return reading;
}

}  // namespace talven
