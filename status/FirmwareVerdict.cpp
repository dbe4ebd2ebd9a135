#include "status/FirmwareVerdict.h"

#include "status/ReadingRecord.h"

namespace talven {

namespace {

// Why a reading that answered gave no version.
TFirmwareVerdict NotRead(const TStatusReading& reading, const char* when) {
  TFirmwareVerdict verdict;
  verdict.Outcome = TFirmwareOutcome::Unknown;
  verdict.NotOnline = reading.StateKnown && !reading.State.Online;
  verdict.Why = std::string("firmware not verified: the version ") + when + " was not read (" +
                (verdict.NotOnline ? "the printer answered but was not online: " + NotReadyText(reading.State)
                                   : std::string("the printer did not answer the firmware-version question")) +
                ")";
  return verdict;
}

}  // namespace

const char* FirmwareOutcomeName(TFirmwareOutcome outcome) {
  switch (outcome) {
    case TFirmwareOutcome::Changed: return "changed";
    case TFirmwareOutcome::Unchanged: return "unchanged";
    case TFirmwareOutcome::Expected: return "expected";
    case TFirmwareOutcome::Unexpected: return "unexpected";
    case TFirmwareOutcome::Unknown: return "unknown";
  }
  return "unknown";
}

TFirmwareVerdict JudgeFirmware(const TStatusReading& before, const TStatusReading& after,
                               const std::optional<std::string>& expected) {
  const std::string& was = before.Identity.Firmware;
  const std::string& now = after.Identity.Firmware;
  if (now.empty()) return NotRead(after, "after the download");
  if (expected && now != *expected) {
    return {TFirmwareOutcome::Unexpected, false,
            "firmware after the download is " + now + ", not the expected " + *expected};
  }
  if (was.empty()) {
    if (expected) return {TFirmwareOutcome::Expected, false, "the version before the download was not read"};
    return NotRead(before, "before the download");
  }
  return {now == was ? TFirmwareOutcome::Unchanged : TFirmwareOutcome::Changed, false, {}};
}

}  // namespace talven
