// The station's test-file and records folders on Windows: under the common application
// data folder, where the installer makes them, for a program installed anywhere.
#include "discovery/TestFileFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace talven {
namespace {

namespace fs = std::filesystem;

fs::path ProgramData() {
  const wchar_t* folder = _wgetenv(L"ProgramData");
  return folder != nullptr ? fs::path(folder) : fs::path();
}

TEST(TestFileFolders, TheStationFolderIsUnderTheCommonDataFolder) {
  if (ProgramData().empty()) GTEST_SKIP() << "the environment names no %ProgramData%";
  const fs::path station = ProgramData() / L"Talven" / L"tests";
  EXPECT_EQ(StationTestFolder(L"C:\\Program Files\\Talven"), station);
  // The unit records beside it, where the installer makes that folder too.
  EXPECT_EQ(StationRecordsFolder(L"D:\\station\\talven"), ProgramData() / L"Talven" / L"records");
  for (const fs::path& program : {fs::path(L"C:\\Program Files\\Talven"), fs::path(L"D:\\station\\talven\\")}) {
    EXPECT_EQ(TestFileFolders(program), (std::vector<fs::path>{program, station})) << program;
  }
}

TEST(TestFileFolders, AStationFolderInTheProgramsTreeIsSearchedOnce) {
  if (ProgramData().empty()) GTEST_SKIP() << "the environment names no %ProgramData%";
  for (const fs::path& program : {ProgramData() / L"Talven", ProgramData() / L"Talven" / L"tests"}) {
    EXPECT_EQ(TestFileFolders(program), std::vector<fs::path>{program}) << program;
  }
}

}  // namespace
}  // namespace talven
