// The only file that compiles the TOML reader.
#include "records/StationSettings.h"

#include <toml++/toml.h>

#include <sstream>
#include <system_error>

#include "common/StateFolder.h"
#include "common/Utf8Path.h"
#include "discovery/TestFileFolders.h"

namespace talven {

TStationFolders StationFolders(const std::filesystem::path& programDirectory) {
  TStationFolders folders;
  const std::filesystem::path tests = StationTestFolder(programDirectory);
  std::error_code error;
  if (!tests.empty() && std::filesystem::is_directory(tests.parent_path() / "records", error)) {
    folders.Station = tests.parent_path();
    folders.Records = folders.Station / "records";
    folders.Installed = true;
    return folders;
  }
  folders.Station = UserStateFolder();
  folders.Records = folders.Station;
  return folders;
}

std::filesystem::path StationSettingsFile(const std::filesystem::path& stationFolder) {
  return stationFolder / "station.toml";
}

TStationSettings ReadStationSettings(const std::filesystem::path& file) {
  TStationSettings settings;
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return settings;
  const std::string name = Utf8FromPath(file);
  try {
    const toml::table table = toml::parse_file(name);
    const auto refuse = [&](const std::string& why) {
      settings = {};
      settings.Problem = name + ": " + why;
    };
    if (const toml::node* identity = table.get("identity")) {
      const toml::table* section = identity->as_table();
      if (section == nullptr) {
        refuse("[identity] is not a table");
        return settings;
      }
      for (const auto& [key, value] : *section) {
        const std::string what = std::string(key.str());
        const std::optional<std::string> text = value.value<std::string>();
        const int line = static_cast<int>(value.source().begin.line);
        if (what != "port" && what != "queue") {
          refuse("line " + std::to_string(line) + ": unknown setting identity." + what + " (port or queue)");
          return settings;
        }
        if (!text || text->empty()) {
          refuse("line " + std::to_string(line) + ": identity." + what + " must be a text");
          return settings;
        }
        (what == "port" ? settings.IdentityPort : settings.IdentityQueue) = *text;
      }
      if (settings.IdentityPort && settings.IdentityQueue) {
        refuse("identity: give port or queue, not both");
        return settings;
      }
    }
    if (const toml::node* line = table.get("line")) {
      const toml::table* section = line->as_table();
      if (section == nullptr) {
        refuse("[line] is not a table");
        return settings;
      }
      for (const auto& [key, value] : *section) {
        const std::string what = std::string(key.str());
        const std::optional<std::string> text = value.value<std::string>();
        const int where = static_cast<int>(value.source().begin.line);
        if (what != "database" && what != "station") {
          refuse("line " + std::to_string(where) + ": unknown setting line." + what + " (database or station)");
          return settings;
        }
        if (!text || text->empty()) {
          refuse("line " + std::to_string(where) + ": line." + what + " must be a text");
          return settings;
        }
        (what == "database" ? settings.LineDatabase : settings.LineStation) = *text;
      }
    }
  } catch (const toml::parse_error& failure) {
    std::ostringstream why;
    why << name << ": line " << failure.source().begin.line << ": " << failure.description();
    settings = {};
    settings.Problem = why.str();
  }
  return settings;
}

bool OnIdentityPath(const TReadingTarget& target, const TStationSettings& settings) {
  if (settings.IdentityPort) {
    return target.Serial() && (target.Port == *settings.IdentityPort || target.PortPath == *settings.IdentityPort);
  }
  if (settings.IdentityQueue) return !target.Serial() && target.Queue == *settings.IdentityQueue;
  return target.Serial();
}

}  // namespace talven
