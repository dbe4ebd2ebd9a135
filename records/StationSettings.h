// The station's own settings and folders. A station keeps one settings file,
// station.toml, in its folder: where the station reads who the unit on the bench is (its
// identity path), and later what else a station sets. The folders: the station's (for its
// settings and plan), and the records' (the unit records and the station log).
//
// Thread contract: functions of their arguments and of the file system; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "status/ReadingTarget.h"

namespace talven {

struct TStationFolders {
  // The station's folder: settings and plan. Installed, the package's or installer's
  // (/var/lib/talven, %ProgramData%\Talven); run uninstalled, the user's state folder.
  std::filesystem::path Station;
  // The unit records and the station log: the station folder's records, made by the
  // package or the installer; run uninstalled, the user's state folder.
  std::filesystem::path Records;
  bool Installed = false;
};

// For a program in `programDirectory`: the installed folders when the package or the
// installer made the records folder, else the user's state folder for both.
TStationFolders StationFolders(const std::filesystem::path& programDirectory);
// The same where a program's environment names folders of its own (tests do): records
// there, with the settings beside them unless `station` names another; either may be empty.
TStationFolders StationFolders(const std::filesystem::path& programDirectory, const std::filesystem::path& records,
                               const std::filesystem::path& station);

struct TStationSettings {
  // The identity path: a serial port (as the port list names it, or its device path),
  // or the printer behind a network queue. Neither set: any serial port read.
  std::optional<std::string> IdentityPort;
  std::optional<std::string> IdentityQueue;
  // [line]: the line database (an ODBC connection string or a data source name) and the
  // station's id there; see line/LineSetting.h.
  std::optional<std::string> LineDatabase;
  std::optional<std::string> LineStation;
  // Why the file was refused (its line and the reason); "" when it was read or is absent.
  std::string Problem;
};

// The settings file in a station folder (read by app/StationFiles: ReadStationSettings).
std::filesystem::path StationSettingsFile(const std::filesystem::path& stationFolder);

// Whether a reading through `target` went through the station's identity path.
bool OnIdentityPath(const TReadingTarget& target, const TStationSettings& settings);

}  // namespace talven
