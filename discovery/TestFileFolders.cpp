#include "discovery/TestFileFolders.h"

namespace talven {

namespace {

// Compared as written: both folders come from the system, spelled its way.
bool WithinTree(const std::filesystem::path& folder, const std::filesystem::path& tree) {
  const std::filesystem::path relative = folder.lexically_normal().lexically_relative(tree.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
}

std::filesystem::path Below(const std::filesystem::path& folder, const char* name) {
  return folder.empty() ? folder : folder / name;
}

}  // namespace

std::filesystem::path StationTestFolder(const std::filesystem::path& programDirectory) {
  return Below(StationDataFolder(programDirectory), "tests");
}

std::filesystem::path StationRecordsFolder(const std::filesystem::path& programDirectory) {
  return Below(StationDataFolder(programDirectory), "records");
}

std::vector<std::filesystem::path> TestFileFolders(const std::filesystem::path& programDirectory) {
  std::vector<std::filesystem::path> folders{programDirectory};
  const std::filesystem::path station = StationTestFolder(programDirectory);
  if (!station.empty() && !WithinTree(station, programDirectory)) folders.push_back(station);
  return folders;
}

}  // namespace talven
