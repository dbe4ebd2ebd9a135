#include "discovery/TestFileFolders.h"

namespace talven {

namespace {

// Compared as written: both folders come from the system, spelled its way.
bool WithinTree(const std::filesystem::path& folder, const std::filesystem::path& tree) {
  const std::filesystem::path relative = folder.lexically_normal().lexically_relative(tree.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

std::vector<std::filesystem::path> TestFileFolders(const std::filesystem::path& programDirectory) {
  std::vector<std::filesystem::path> folders{programDirectory};
  const std::filesystem::path station = StationTestFolder(programDirectory);
  if (!station.empty() && !WithinTree(station, programDirectory)) folders.push_back(station);
  return folders;
}

}  // namespace talven
