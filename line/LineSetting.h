// Where the station sends its units: the line database setting. TALVEN_LINE_DATABASE,
// when set, wins over the station's settings file ([line] database); with neither the
// station works alone. The value is an ODBC connection string, or a data source name.
// A password in the settings file is used only while no other user of the machine can
// read the file (the file's owner and, on Linux, its group, the station's operators,
// may): like a private key, it is refused otherwise, and the station says so.
//
// Thread contract: functions of their arguments, the environment and the file system;
// any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "records/StationSettings.h"

namespace talven {

inline constexpr const char* kLineDatabaseVariable = "TALVEN_LINE_DATABASE";

struct TLineSetting {
  std::string ConnectionString;        // "": no line database
  std::string Source;                  // the variable's name or the settings file
  std::optional<std::string> Station;  // the station's id at the line, when set
  std::string Problem;                 // why a setting given is not used; "" when it is
  bool Configured() const { return !ConnectionString.empty(); }
};

// `variable` is TALVEN_LINE_DATABASE's value; `exposure` says why `file` can be read by
// other users ("" when it cannot).
TLineSetting LineSettingOf(const std::optional<std::string>& variable, const TStationSettings& settings,
                           const std::filesystem::path& file,
                           const std::function<std::string(const std::filesystem::path&)>& exposure);

// One file per platform:
// TALVEN_LINE_DATABASE, or nullopt when unset or empty.
std::optional<std::string> LineDatabaseVariable();
// Why users other than the file's owner and group can read `file` (on Windows: Everyone,
// Users, Authenticated Users or Guests); "" when they cannot.
std::string ReadableByOthers(const std::filesystem::path& file);
// The machine's name, for the station's id.
std::string HostName();

}  // namespace talven
