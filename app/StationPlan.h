// The station plan: what a unit must pass at this station (plan.toml in the station's
// folder, optional), and the verdict it comes to from the unit's record. The plan judges;
// it never preselects the window's lists, which start from their design values.
//
// Thread contract: plain values and pure functions; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "parameters/FactoryParameters.h"
#include "records/RecordsQuery.h"
#include "records/UnitStore.h"

namespace talven {

struct TPlanFirmware {
  std::string Version;                // as the printer must report it after the download
  std::optional<std::string> Sha256;  // of the file the download must send (from file= or sha256=)
  std::string FileName;               // the file named, as the records name it ("" when by SHA-256)
  std::optional<std::filesystem::path> File;
  std::optional<std::string> Queue;   // where talven-cli bringup sends it
};

struct TPlanPrint {
  std::string Interface;  // "serial", "parallel", "usb", "network"
  std::string File;       // a test file's name, or a path
  std::optional<std::string> Queue;
  std::optional<std::string> Port;
  std::optional<std::uint32_t> Baud;
};

struct TPlanParameters {
  TBaseParameters Values;
  bool Reprint = false;
  bool BeepAfterPrint = false;
  std::optional<std::string> Queue;
};

struct TPlanFile {
  std::string File;
  std::optional<std::string> Queue;
};

struct TStationPlan {
  std::filesystem::path Source;  // the file it was read from
  std::optional<TPlanFirmware> Firmware;
  std::vector<TPlanPrint> Prints;
  std::optional<TPlanParameters> Parameters;
  std::optional<int> CutterCount;  // the counted cutter test's count
  std::optional<std::string> CutterQueue;
  std::optional<TPlanFile> BlackBlock;
  bool FinalReady = false;  // a last reading must say ready (a roll near its end is said, not failed)
  // Readings between actions, where a reading path exists: after each print test, and
  // the version after a download.
  bool Verify = false;
  // A job still pending this long after it was handed over leaves its step not verified.
  std::chrono::seconds PendingLimit{60};
};

// A plan that cannot be used: where and why.
struct EPlanError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The plan file in a station folder.
std::filesystem::path StationPlanFile(const std::filesystem::path& stationFolder);
// Reads a plan; throws EPlanError naming the file, the line and the reason.
TStationPlan ReadStationPlan(const std::filesystem::path& file);
// The station's plan when there is one; `problem` says why a plan there was refused.
std::optional<TStationPlan> StationPlan(const std::filesystem::path& stationFolder, std::string& problem);

enum class TStepVerdict : std::uint8_t { Passed, Failed, NotDone, NotVerified, Going };
// "passed", "failed", "not-done", "not-verified", "going".
const char* StepVerdictName(TStepVerdict verdict);

struct TStepJudgement {
  std::string Step;    // "firmware", "print serial", "parameters", "cutter-test", "black-block", "final reading"
  TStepVerdict Verdict = TStepVerdict::NotDone;
  std::string Reason;  // for every verdict but Passed
  std::string Note;    // said, not judged (a roll near its end)
};

enum class TUnitVerdict : std::uint8_t { Passed, Failed, Incomplete };
// "passed", "failed", "incomplete".
const char* UnitVerdictName(TUnitVerdict verdict);

struct TJudgement {
  TUnitVerdict Verdict = TUnitVerdict::Incomplete;
  std::vector<TStepJudgement> Steps;  // one per step the plan requires, in the plan's order
};

// The unit's record against the plan. `nowMs` decides how long a pending job has waited.
TJudgement JudgeUnit(const TUnitRecord& record, const TStationPlan& plan, std::int64_t nowMs);

// The records' judge for a station with this plan (none without one): the verdict, its
// steps as JSON, and the unit strip's words ("合格", "不合格：网口打印", "未完成").
TJudge PlanJudge(const std::optional<TStationPlan>& plan);
// A step's name in the window's words: "固件", "网口打印", "参数"...
std::string StepWords(const std::string& step);

}  // namespace talven
