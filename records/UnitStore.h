// TUnitStore: the unit records of one station in its SQLite database. Every entry goes in
// one transaction that first finds the unit open on the station (the records, not a
// process, hold it), so that the window and talven-cli, writing at once, add to the same
// unit and never open two.
//
// A reading on the identity path that names a serial number opens that unit (closing the
// one open before, when it named another); every other reading opens and closes nothing.
// A delivery belongs to the unit open when it was first recorded; with none open it goes
// to a record of unidentified actions, which the next unit closes. A step is confirmed
// when its unit has a reading of the same serial number on the step's own path, before or
// after it; otherwise it is only assumed, by order. The continuous cutter test is one
// step for all its jobs.
//
// Thread contract: the connection's thread. Every call throws ERecordsError when the
// database fails (busy past its time-out, full, unwritable); nothing is then changed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records/RecordsQuery.h"
#include "records/Sqlite.h"
#include "procedures/UnitEntries.h"
#include "records/UnitSummary.h"

namespace talven {

// What a plan says of a unit's record: its verdict ("passed", "failed", "incomplete"), its
// steps' verdicts as one JSON array, and the unit strip's words for it.
struct TVerdictWords {
  std::string Verdict;
  std::string Detail;
  std::string Brief;
  bool operator==(const TVerdictWords&) const = default;
};
using TJudge = std::function<std::optional<TVerdictWords>(const TUnitRecord& record)>;

class TUnitStore {
 public:
  TUnitStore(TSqliteConnection& db, TRecordRun run);
  // With a plan: the verdict is kept with the unit when it closes, and shown while open.
  void SetJudge(TJudge judge) { judge_ = std::move(judge); }

  // This run, in the runs table; and its end, which closes the unit it owns.
  void StartRun(std::chrono::system_clock::time_point time);
  void EndRun(std::chrono::system_clock::time_point time);

  TOpenUnit AddReading(const TReadingEntry& entry);
  TOpenUnit AddStep(const TStepEntry& entry);
  // The continuous cutter test of this run stopped (its jobs may still end later).
  void EndContinuous(std::chrono::system_clock::time_point time);
  void AddFirmwareCheck(const TFirmwareCheckEntry& entry);
  // Closes the open unit, if any; what was open.
  TOpenUnit CloseUnit(TCloseReason reason, std::chrono::system_clock::time_point time);
  // Closes, as unfinished, a unit whose owning run is no longer alive (a program that was
  // killed); `alive` tells of a run. Returns the unit closed, if one was.
  std::optional<TOpenUnit> CloseAbandoned(const std::function<bool(const std::string& run)>& alive,
                                          std::chrono::system_clock::time_point time);

  TOpenUnit OpenUnit();
  // The open unit's record as the unit strip shows it.
  TUnitSummary Summary();

  // The station's own value `name` ("station_id"...), set to `initial` the first time.
  std::string StationValue(const std::string& name, const std::string& initial);

 private:
  TOpenUnit OpenUnitNow();
  std::int64_t OpenUnidentified(std::chrono::system_clock::time_point time);
  void Close(std::int64_t unit, TCloseReason reason, std::chrono::system_clock::time_point time);

  TSqliteConnection& db_;
  TRecordRun run_;
  TJudge judge_;
};

}  // namespace talven
