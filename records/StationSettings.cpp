#include "records/StationSettings.h"

#include <system_error>

#include "common/StateFolder.h"
#include "discovery/TestFileFolders.h"

namespace talven {

TStationFolders StationFolders(const std::filesystem::path& programDirectory) {
  TStationFolders folders;
  const std::filesystem::path records = StationRecordsFolder(programDirectory);
  std::error_code error;
  // The package or the installer made it: the station's. Otherwise the program runs
  // uninstalled and keeps everything in the user's state folder.
  if (!records.empty() && std::filesystem::is_directory(records, error)) {
    folders.Station = StationDataFolder(programDirectory);
    folders.Records = records;
    folders.Installed = true;
    return folders;
  }
  folders.Station = UserStateFolder();
  folders.Records = folders.Station;
  return folders;
}

TStationFolders StationFolders(const std::filesystem::path& programDirectory, const std::filesystem::path& records,
                               const std::filesystem::path& station) {
  TStationFolders folders = StationFolders(programDirectory);
  if (!records.empty()) {
    folders.Records = records;
    folders.Station = station.empty() ? records : station;
  } else if (!station.empty()) {
    folders.Station = station;
  }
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
