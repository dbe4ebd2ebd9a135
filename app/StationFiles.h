// Reading the station's TOML files: its settings (station.toml) and its plan (plan.toml),
// both in the station's folder, both optional, and each refused whole when it cannot be
// used, with its line and the reason.
//
// Thread contract: functions of their arguments and the files; any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "app/StationPlan.h"
#include "line/LineSetting.h"
#include "records/StationSettings.h"

namespace talven {

// An absent file is no settings; a bad one gives none, with Problem saying why.
TStationSettings ReadStationSettings(const std::filesystem::path& file);
// The station's line database setting now: TALVEN_LINE_DATABASE, else the settings file
// in the station's folder (not used while others can read a password in it).
TLineSetting ReadLineSetting(const std::filesystem::path& stationFolder);

// A plan from its text, as if read from `file` (for names relative to it and for the
// messages); throws EPlanError.
TStationPlan ParseStationPlan(std::string_view text, const std::filesystem::path& file);

}  // namespace talven
