// Asking the unit records: the units of a time span or of one serial number, and a unit's
// whole record, its steps in order and its readings, for every time it was brought up.
// Read-only; the values as the records hold them.
//
// Thread contract: the connection's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/Sqlite.h"

namespace talven {

struct TUnitFilter {
  std::optional<std::string> SerialNumber;  // as shown
  std::optional<std::int64_t> SinceMs;      // opened at or after (ms since the epoch)
  std::optional<std::int64_t> UntilMs;      // opened before
};

struct TUnitRow {
  std::string Station;  // the station's id, for units read from the line database; "" here
  std::int64_t Id = 0;
  std::optional<std::string> SerialNumber;  // nullopt: unidentified actions
  std::string Model, Maker, Firmware, Path;
  std::string State, CloseReason;
  std::string OpenedAt, ClosedAt;
  std::string OpenedBy, Operator;
  std::string Verdict;        // as judged when it closed; "" while open or without a plan
  std::string VerdictDetail;  // each step's verdict, a JSON array; "" likewise
  int Steps = 0, StepsDone = 0, StepsFailed = 0, StepsAssumed = 0;
};

struct TStepRow {
  std::int64_t Id = 0;
  std::string Step, Button, Program, Operator, Interface, Queue, Port, Path, JobName, File, Sha256;
  std::int64_t Action = 0, Job = 0, Baud = 0, Bytes = 0, Total = 0, JobId = 0;
  std::string Outcome, Detail, StartedAt, EndedAt;
  bool Final = false;
  bool Confirmed = false;
  std::optional<std::int64_t> JobsSent, JobsFailed;
  std::string FirmwareBefore, FirmwareAfter, Verify;
  std::string Run, Command;
  std::int64_t StartedMs = 0;
  std::optional<std::int64_t> EndedMs;
};

struct TReadingRow {
  std::int64_t Id = 0;
  std::string Time, Path, Outcome, Program, SerialNumber, Firmware;
  bool IdentityPath = false;
  std::optional<bool> Ready;
  std::string NotReady;  // "paper-out,cover-open"; "" when ready or not known
  std::int64_t TimeMs = 0;
  std::string VerifiesRun;
  std::int64_t VerifiesJob = 0;  // the delivery it verifies; 0 none
  std::string Fields;  // the reading's fields, one JSON object
};

struct TUnitRecord {
  TUnitRow Unit;
  std::vector<TStepRow> Steps;
  std::vector<TReadingRow> Readings;
};

std::vector<TUnitRow> ListUnits(TSqliteConnection& db, const TUnitFilter& filter);
// Every unit of that serial number, oldest first, each with its steps and readings.
std::vector<TUnitRecord> UnitRecords(TSqliteConnection& db, std::string_view serialNumber);
std::optional<TUnitRecord> UnitRecordById(TSqliteConnection& db, std::int64_t id);

// "2026-12-13", "2026-12-13T10:31", "2026-12-13T10:31:07", with ".123", and "Z" or an
// offset ("+08:00"); local time unless it carries an offset. A date alone is its day's
// start, or with `endOfDay` the next day's. nullopt for anything else.
std::optional<std::int64_t> ParseIsoTime(std::string_view text, bool endOfDay = false);

}  // namespace talven
