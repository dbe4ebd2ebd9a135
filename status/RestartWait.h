// Waiting for a printer to come back after it restarts (a firmware download, the restart
// command): it is asked its real-time status again and again, each question as soon as
// the last answer came, until it has been silent (no answer within the probe's wait, its
// line closed, its connection refused) and answers once more, or reports another firmware
// version than before. A restart of 100 ms or more is seen whatever its phase; a shorter
// one may fall wholly between two questions and is then not seen.
//
// Thread contract: runs on the calling thread; returns within `within` plus one probe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "status/PrinterLink.h"
#include "status/ReadingTarget.h"
#include "status/StatusReading.h"

namespace talven {

enum class TRestartEnd : std::uint8_t {
  Back,       // it went silent (or changed its firmware) and answers again
  NoRestart,  // it answered all along with the same firmware: it never restarted
  NoAnswer,   // it went silent and had not come back when the time was up
  Stopped,
};

struct TRestartWait {
  TRestartEnd End = TRestartEnd::NoAnswer;
  bool SawSilence = false;
  std::chrono::milliseconds Waited{0};
};

// `firmwareBefore`: the version read before the restart was caused ("" when unknown).
TRestartWait WaitForRestart(const TReadingTarget& target, const TReadingTimes& times, const std::string& firmwareBefore,
                            std::chrono::milliseconds within, const TStopCheck& stop);

}  // namespace talven
