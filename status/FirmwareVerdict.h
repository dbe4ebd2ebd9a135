// What a verified firmware download came to, from the readings before it and after the
// printer's restart: the versions compared only where both were read, and against the
// version expected when one is. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "status/StatusReading.h"

namespace talven {

enum class TFirmwareOutcome : std::uint8_t {
  Changed,     // another version after than before (the expected one, when given)
  Unchanged,   // the same version after as before (the expected one, when given)
  Expected,    // the expected version after; the one before was not read
  Unexpected,  // another version after than the one expected
  Unknown,     // a version the verdict needs was not read
};
// "changed", "unchanged", "expected", "unexpected", "unknown".
const char* FirmwareOutcomeName(TFirmwareOutcome outcome);

struct TFirmwareVerdict {
  TFirmwareOutcome Outcome = TFirmwareOutcome::Unknown;
  // Unknown: the printer answered but was not online, so it was not asked its version
  // (as opposed to one that did not answer the version question).
  bool NotOnline = false;
  std::string Why;  // for every outcome but Changed and Unchanged
};

// `before` and `after` answered (their state known); `expected` is the version text as
// the printer reports it.
TFirmwareVerdict JudgeFirmware(const TStatusReading& before, const TStatusReading& after,
                               const std::optional<std::string>& expected);

}  // namespace talven
