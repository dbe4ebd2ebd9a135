// talven-cli and the line database: `db init|schema|status|send`, the units and unit
// records read from the line (`--line`), and the word on standard error when the
// station's units wait for a line that cannot be reached. The connection string comes
// from the station's setting, never from the command line (where the process list would
// show its password), and is shown only with its password masked.
//
// Thread contract: the thread that runs the command.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <memory>

#include "app/cli/CliActions.h"
#include "line/LineSender.h"
#include "line/LineSetting.h"
#include "records/RecordsQuery.h"

namespace talven::cli {

void RunDb(TRun& run);
std::vector<TUnitRow> LineUnits(const TRun& run, const TUnitFilter& filter);
std::vector<TUnitRecord> LineRecordsOf(const TRun& run, const std::string& serialNumber);

// A command's run sends what waits in the background, when the station has a line
// database (a station driven by scripts alone has no other sender); nullptr without one.
std::unique_ptr<TLineSender> StartLineSender(const TStationFolders& folders);

// The line's word for standard error, from the station's records: "" when no line
// database is set or nothing waits for one that cannot be reached.
std::string LineWarning(const std::filesystem::path& recordsFolder, const TLineSetting& setting);

}  // namespace talven::cli
