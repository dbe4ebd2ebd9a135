// The settings file's rights as the station judges them on Linux: a password in a file
// that users outside its owner and group can read is not used.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "app/StationFiles.h"
#include "tests/support/TempFolder.h"

namespace talven {
namespace {

TEST(LineSetting, TheSettingsFileIsReadAndItsRightsJudged) {
  test::TTempFolder folder;
  const std::filesystem::path file = folder / "station.toml";
  std::ofstream(file) << "[line]\ndatabase = \"Driver={PostgreSQL Unicode};Server=db;Pwd=x1;\"\nstation = \"L3-S07\"\n";
  ::chmod(file.c_str(), 0644);
  EXPECT_NE(ReadableByOthers(file), "");
  const TLineSetting open = LineSettingOf(std::nullopt, ReadStationSettings(file), file, ReadableByOthers);
  EXPECT_FALSE(open.Configured());
  EXPECT_NE(open.Problem.find("0644"), std::string::npos) << open.Problem;
  ::chmod(file.c_str(), 0640);
  EXPECT_EQ(ReadableByOthers(file), "");
  const TLineSetting kept = LineSettingOf(std::nullopt, ReadStationSettings(file), file, ReadableByOthers);
  EXPECT_EQ(kept.ConnectionString, "Driver={PostgreSQL Unicode};Server=db;Pwd=x1;");
  EXPECT_EQ(kept.Station, "L3-S07");

  std::ofstream(file, std::ios::trunc) << "[line]\ndatabse = \"DSN=x\"\n";
  EXPECT_NE(ReadStationSettings(file).Problem.find("unknown setting line.databse"), std::string::npos);
}

}  // namespace
}  // namespace talven
