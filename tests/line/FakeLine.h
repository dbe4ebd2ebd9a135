// A line database in memory behind the ODBC seam, for what a real server cannot show on
// cue and for the sanitizer builds (the drivers are not built with the sanitizers): its
// tables hold the keys of what was committed, a key inserted by an open transaction is
// taken until it ends (as a server's unique index holds it), and a call can be made to
// hang until the test releases it, as a stopped server does, or to fail with a SQLSTATE.
//
// Thread contract: any thread; a hung call blocks only its own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "line/LineLink.h"

namespace talven::test {

enum class THangAt : std::uint8_t { Nothing, Connect, UnitInsert, Commit };

struct TFakeUnit {
  std::int64_t OpenedMs = 0;
  std::optional<std::string> SerialNumber;
  std::size_t Steps = 0, Readings = 0;
};

class TFakeLine {
 public:
  TFakeLine();
  ~TFakeLine();  // releases every hung call

  std::shared_ptr<TLineDriver> Driver();

  // Connections fail with this SQLSTATE and words until cleared.
  void RefuseConnections(std::optional<std::pair<std::string, std::string>> error);
  // The next calls of that kind hang until Release.
  void HangAt(THangAt where);
  void Release();
  // Until a call hangs (true) or the timeout passes.
  bool WaitUntilHanging(std::chrono::milliseconds timeout);
  // The database has no tables.
  void DropTables();
  // A unit committed by someone else (an earlier try, another station).
  void Put(const std::string& station, std::int64_t unit, TFakeUnit fake);

  std::map<std::pair<std::string, std::int64_t>, TFakeUnit> Units() const;
  // The units as they were committed, in order.
  std::vector<std::pair<std::string, std::int64_t>> CommitOrder() const;
  std::size_t Connects() const;
  // Until `count` units are committed or the timeout passes.
  bool WaitForUnits(std::size_t count, std::chrono::milliseconds timeout) const;

  struct TState;

 private:
  std::shared_ptr<TState> state_;
};

}  // namespace talven::test
