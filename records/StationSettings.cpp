#include "records/StationSettings.h"

#include <system_error>

#include "common/StateFolder.h"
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

bool OnIdentityPath(const TReadingTarget& target, const TStationSettings& settings) {
  if (settings.IdentityPort) {
    return target.Serial() && (target.Port == *settings.IdentityPort || target.PortPath == *settings.IdentityPort);
  }
  if (settings.IdentityQueue) return !target.Serial() && target.Queue == *settings.IdentityQueue;
  return target.Serial();
}

}  // namespace talven
