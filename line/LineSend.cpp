#include "line/LineSend.h"

#include <charconv>

#include "line/LineSchema.h"

namespace talven {

namespace {

std::vector<TLineValue> Keyed(const std::string& station, const std::vector<TLineValue>& row) {
  std::vector<TLineValue> values;
  values.reserve(row.size() + 1);
  values.push_back(TLineValue::Str(station));
  values.insert(values.end(), row.begin(), row.end());
  return values;
}

void GiveUp(TLineLink& link) {
  try {
    link.Rollback();
  } catch (const ELineError&) {
    // A connection that failed has no transaction left to end.
  }
}

}  // namespace

TLineSent SendUnit(TLineLink& link, const std::string& station, const TLineUnit& unit) {
  try {
    link.Run(LineInsert(TLineTable::Units), Keyed(station, unit.Unit));
  } catch (const ELineError& error) {
    if (!error.ConstraintRefused()) {
      GiveUp(link);
      throw;
    }
    // The key is taken: this unit, sent before, or another one.
    link.Rollback();
    const TLineRows there = link.Run("SELECT opened_ms FROM talven.units WHERE station = ? AND unit_id = ?",
                                     {TLineValue::Str(station), TLineValue::Int(unit.Id)});
    link.Rollback();
    std::int64_t openedMs = -1;
    if (!there.empty() && !there[0].empty() && there[0][0]) {
      const std::string& text = *there[0][0];
      std::from_chars(text.data(), text.data() + text.size(), openedMs);
    }
    if (there.empty()) throw;  // refused for a reason of its own
    if (openedMs == unit.OpenedMs) return TLineSent::AlreadyThere;
    throw ELineError("units", kLineStationClash,
                     "the line database holds another unit " + std::to_string(unit.Id) + " of station \"" + station +
                         "\": do two stations share that id? (set [line] station in station.toml)");
  }
  try {
    for (const auto& step : unit.Steps) link.Run(LineInsert(TLineTable::Steps), Keyed(station, step));
    for (const auto& reading : unit.Readings) link.Run(LineInsert(TLineTable::Readings), Keyed(station, reading));
    link.Commit();
  } catch (const ELineError& error) {
    if (!error.TimedOut()) GiveUp(link);
    throw;
  }
  return TLineSent::Delivered;
}

}  // namespace talven
