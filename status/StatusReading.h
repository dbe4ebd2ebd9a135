// A status reading: every question asked in turn over a printer link, each answer awaited
// for a bounded time and checked against its fixed bits, and the outcome told apart:
// answered, no answer at all, or bytes that are not a printer's answer. Nothing but the
// questions is ever sent.
//
// Thread contract: ReadStatus runs on the thread that owns the link and returns within
// about one answer wait per question asked (at most three unanswered ones, since a
// silent printer is given up at its first question and an unknown ID group at its first),
// however much a line that never stops sending sends.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "status/PrinterLink.h"
#include "status/PrinterQuestions.h"
#include "status/PrinterStatus.h"
#include "status/ReadingTarget.h"

namespace talven {

enum class TReadingOutcome : std::uint8_t {
  Answered,      // every real-time status came back right (ID questions a printer does not know may stay unanswered)
  NoAnswer,      // nothing came back: no printer, a silent one, a port with nothing behind it
  BadAnswer,     // something came back that is not a printer's answer: fixed bits wrong, a block cut short
  PortError,     // the serial port could not be opened
  NoPath,        // the queue's printer cannot answer through the spooler (USB, parallel...)
  Stopped,       // given up on request before it ended
  SpoolerError,  // the spooler failed while asked where the queue's printer is
};
// "answered", "no-answer", "bad-answer", "port-error", "no-path", "stopped", "spooler-error".
const char* ReadingOutcomeName(TReadingOutcome outcome);

// Why a reading got no answer, or no usable one: what the operator must do differs.
enum class TReadingCause : std::uint8_t {
  None,
  NothingListening,  // the address refused the connection: no printer listens there
  NoSuchHost,        // the name server does not know the printer's host name
  NoAnswerInTime,    // no answer (or no connection, or no name look-up) within its bound
  LineClosed,        // the line went away before anything came back
  NotAPrinter,       // bytes came back that are not a printer's answer, or not a whole one in time
  NotASerialPort,    // the port opened is some other device
  PortHeld,          // another program holds the serial port
  PortFailed,        // the serial port could not be opened otherwise (missing, no access...)
  SpoolerFailed,     // the spooler failed or did not answer while asked for the queue's printer
};
// "nothing-listening", "no-such-host", "no-answer-in-time", "line-closed", "not-a-printer",
// "not-a-serial-port", "port-held", "port-failed", "spooler-failed"; "" for None.
const char* ReadingCauseName(TReadingCause cause);

struct TReadingTimes {
  // For each real-time status answer, which a printer gives at once in any state: past
  // it, a printer is taken for silent.
  std::chrono::milliseconds Answer{1000};
  // For each ID answer: a printer that is printing answers these only after the data sent
  // before them (never less than Answer).
  std::chrono::milliseconds Identity{2000};
  // To look the printer's host name up and open a TCP connection to it.
  std::chrono::milliseconds Connect{3000};
  // While waiting for a printer to come back from a restart: one that is up answers its
  // real-time status in milliseconds, so a later answer counts as the restart's silence.
  std::chrono::milliseconds Probe{100};
};

struct TStatusReading {
  TReadingTarget Target;
  TReadingOutcome Outcome = TReadingOutcome::NoAnswer;
  TReadingCause Cause = TReadingCause::None;
  // State holds what the four real-time answers said once all of them came back right.
  bool StateKnown = false;
  TPrinterState State;
  TPrinterIdentity Identity;
  // What went out and what came back, in the order asked: every question's bytes, and
  // the bytes the printer sent after each question (automatic status passed over
  // included), at most kKeptAnswerBytes of them per question; AnswerBytes counts all.
  std::vector<std::uint8_t> Asked;
  std::vector<std::uint8_t> Answer;
  std::uint64_t AnswerBytes = 0;
  std::string Detail;  // what was wrong, for every outcome but Answered
  bool Ready() const { return Outcome == TReadingOutcome::Answered && IsReady(State); }
};

// A question's answer is never longer than an ID block; the rest of a line that keeps
// sending is counted, not kept.
inline constexpr std::size_t kKeptAnswerBytes = 256;

enum class TAwaitEnd : std::uint8_t {
  Answered,    // a whole answer came
  Broken,      // bytes came that break an answer's rules
  Incomplete,  // bytes came, but no whole answer by the deadline or before the line closed
  Silent,      // nothing came by the deadline
  Closed,      // the line went away with nothing come
  Stopped,
};

struct TAwaited {
  TAwaitEnd End = TAwaitEnd::Silent;
  std::vector<std::uint8_t> Answer;  // Answered: the answer's own bytes
  std::vector<std::uint8_t> Kept;    // what came, as it came, up to kKeptAnswerBytes
  std::uint64_t Received = 0;        // every byte that came
  bool LineClosed = false;           // Incomplete: the line closed, rather than the time ran out
  std::string Why;                   // Broken: the rule the bytes break
};

// Waits for the answer to `question`, just sent over `link`, until `deadline`. Automatic
// status blocks are passed over as they complete, so every byte is looked at once and at
// most one answer's worth is held, however long the line keeps sending; the stop and the
// deadline are looked at after every read.
TAwaited AwaitAnswer(TPrinterLink& link, TQuestion question, std::chrono::steady_clock::time_point deadline,
                     const TStopCheck& stop);

// Asks every question over `link`, dropping stale input before each. A real-time
// question left without answer ends the reading (no answer for the first, not a
// printer's answer after others came); an ID question left without answer skips the rest
// of its group. An offline printer is not asked its IDs: it answers them only once online.
TStatusReading ReadStatus(TPrinterLink& link, const TReadingTimes& times, const TStopCheck& stop);

}  // namespace talven
