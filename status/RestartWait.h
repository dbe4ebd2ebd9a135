// Waiting for a printer to come back after it restarts (a firmware download, the restart
// command): it is asked its real-time status again and again over a fresh link each time,
// so that nothing it queued while silent is read as an answer, until it has been silent
// (no answer within the probe's wait) and answers once more, or reports another firmware
// version than before.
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
