// A status reading: every question asked in turn over a printer link, each answer awaited
// for a bounded time and checked against its fixed bits, and the outcome told apart:
// answered, no answer at all, or bytes that are not a printer's answer. Nothing but the
// questions is ever sent.
//
// Thread contract: ReadStatus runs on the thread that owns the link and returns within
// about one answer wait per question asked (at most three unanswered ones, since a
// silent printer is given up at its first question and an unknown ID group at its first).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "status/PrinterLink.h"
#include "status/PrinterStatus.h"
#include "status/ReadingTarget.h"

namespace talven {

enum class TReadingOutcome : std::uint8_t {
  Answered,   // every real-time status came back right (ID questions a printer does not know may stay unanswered)
  NoAnswer,   // nothing came back: no printer, a silent one, a port with nothing behind it
  BadAnswer,  // something came back that is not a printer's answer: fixed bits wrong, a block cut short
  PortError,  // the serial port could not be opened
  NoPath,     // the queue's printer cannot answer through the spooler (USB, parallel...)
  Stopped,    // given up on request before it ended
};
// "answered", "no-answer", "bad-answer", "port-error", "no-path", "stopped".
const char* ReadingOutcomeName(TReadingOutcome outcome);

struct TReadingTimes {
  // From a question to its whole answer. A printer answers in milliseconds; the bound is
  // for one that never will.
  std::chrono::milliseconds Answer{2000};
  // To open a TCP connection to the printer.
  std::chrono::milliseconds Connect{3000};
  // While waiting for a printer to come back from a restart: one that is up answers its
  // real-time status in milliseconds, so a longer silence is the restart.
  std::chrono::milliseconds Probe{500};
};

struct TStatusReading {
  TReadingTarget Target;
  TReadingOutcome Outcome = TReadingOutcome::NoAnswer;
  // State holds what the four real-time answers said once all of them came back right.
  bool StateKnown = false;
  TPrinterState State;
  TPrinterIdentity Identity;
  // What went out and what came back, in the order asked: every question's bytes, and
  // every byte the printer sent after a question (automatic status passed over included).
  std::vector<std::uint8_t> Asked;
  std::vector<std::uint8_t> Answer;
  std::string Detail;  // what was wrong, for every outcome but Answered
  bool Ready() const { return Outcome == TReadingOutcome::Answered && IsReady(State); }
};

// Asks every question over `link`, dropping stale input before each. A real-time
// question left without answer ends the reading (no answer for the first, not a
// printer's answer after others came); an ID question left without answer skips the rest
// of its group. An offline printer is not asked its IDs: it answers them only once online.
TStatusReading ReadStatus(TPrinterLink& link, const TReadingTimes& times, const TStopCheck& stop);

}  // namespace talven
