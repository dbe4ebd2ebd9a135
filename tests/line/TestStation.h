// A station's unit records made the way the programs make them (TUnitStore on a real
// SQLite database in a folder of the test's own), quickly: a unit opened by a reading on
// the identity path, with steps that ended, closed by the next unit or the operator.
//
// Thread contract: the thread that made it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "records/Sqlite.h"
#include "records/UnitStore.h"

namespace talven::test {

class TTestStation {
 public:
  explicit TTestStation(const std::filesystem::path& recordsFolder, const std::string& run = "run-1");

  // Opens the unit `serial` (closing the one open), with `steps` steps that ended
  // completed (`going`: the last one still followed on the spooler). Its id.
  std::int64_t AddUnit(const std::string& serial, int steps = 2, bool going = false);
  // The operator closes the open unit.
  void CloseUnit();
  // The step still followed ends.
  void EndGoingStep();
  TSqliteConnection& Db() { return db_; }

 private:
  TSqliteConnection db_;
  TUnitStore store_;
  std::uint64_t action_ = 0;
  std::uint64_t job_ = 0;
  std::uint64_t goingJob_ = 0;
};

}  // namespace talven::test
