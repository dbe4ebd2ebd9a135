// A unit's record in brief, as the window's unit strip shows it: who it is, and for each
// step of the bring-up whether it is done, failed, still going or not done, and whether
// its tie to the unit was confirmed by a reading on its own path or only assumed. Plain
// values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace talven {

enum class TStepMark : std::uint8_t { NotDone, Going, Done, Failed };

struct TStepBrief {
  TStepMark Mark = TStepMark::NotDone;
  bool Confirmed = false;  // every step counted was tied to the unit by a reading
  int Done = 0;            // print tests: the interfaces printed on (of four)
  bool operator==(const TStepBrief&) const = default;
};

struct TUnitSummary {
  std::int64_t Id = 0;  // 0: no unit open
  std::optional<std::string> SerialNumber;  // as shown; nullopt: unidentified actions
  TStepBrief Firmware, Print, Parameters, Cutter;
  // The plan's verdict in the strip's words ("合格", "不合格：…", "未完成"); "" without a plan.
  std::string Verdict;
  bool Failed = false;  // the plan's verdict is failed
  bool operator==(const TUnitSummary&) const = default;
};

// The step's word for an outcome: completed and written count as done.
bool OutcomeDone(const std::string& outcome);

// "TV8024A00917：固件 √ 打印 3/4 参数 — 切刀 —": √ done and confirmed, △ done but only
// assumed, × failed, … going, — not done (characters the Chinese code page has); the
// plan's verdict after it, when there is a plan.
std::string UnitStripText(const TUnitSummary& summary);

}  // namespace talven
