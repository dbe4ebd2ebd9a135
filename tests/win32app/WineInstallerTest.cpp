// The installer in a scratch Wine prefix: msiexec /i puts talven.exe, talven-cli.exe and
// the sample test files under Program Files with a Start-menu shortcut and makes the
// station's test-file folder under ProgramData; the installed programs start and list
// their samples and then an operator's file from that folder; msiexec /x takes everything
// away again but the operator's files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/win32app/TalvenOnWine.h"

namespace talven::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path Installer() { return TWineSuite::WindowsBuild() / ("talven-" TALVEN_VERSION ".msi"); }

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// UTF-16LE, as a shortcut keeps its target.
std::string Wide(const std::string& ascii) {
  std::string wide;
  for (const char c : ascii) {
    wide += c;
    wide += '\0';
  }
  return wide;
}

TEST(WineInstaller, InstallsTheProgramWithItsSamplesAndAShortcutAndRemovesThemAgain) {
  if (auto why = TTalvenOnWine::MissingReason()) GTEST_SKIP() << *why;
  std::error_code ec;
  if (!fs::exists(Installer(), ec)) GTEST_SKIP() << Installer().string() << " is missing (needs wixl)";

  TTempFolder scratch;
  TWineSuite wine(scratch / "wine");  // a fresh prefix, its own server and display
  const fs::path driveC = wine.WineDirectory() / "prefix/drive_c";
  const fs::path folder = driveC / "Program Files/Talven";
  const fs::path stationData = driveC / "ProgramData/Talven";
  const fs::path stationTests = stationData / "tests";
  // Wine puts a per-machine shortcut in the user's Start menu; Windows in the common one.
  const std::vector<fs::path> menus{driveC / "ProgramData/Microsoft/Windows/Start Menu/Programs/Talven",
                                    driveC / "users" / (std::getenv("USER") ? std::getenv("USER") : "root") /
                                        "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Talven"};
  const std::string msi = TTalvenOnWine::WindowsPath(Installer());

  ASSERT_EQ(wine.RunWine({"msiexec", "/i", msi, "/qn"}), 0);
  ASSERT_TRUE(fs::is_regular_file(folder / "talven.exe"));
  ASSERT_TRUE(fs::is_regular_file(folder / "talven-cli.exe"));
  for (const char* sample : {"receipt.bin", "black.rtt"}) {
    EXPECT_EQ(ReadAll(folder / "samples" / sample), ReadAll(TWineSuite::WindowsBuild() / "bin/samples" / sample))
        << sample;
  }
  fs::path shortcut;
  for (const fs::path& menu : menus) {
    if (fs::exists(menu / "TALVEN V2.06.lnk", ec)) shortcut = menu / "TALVEN V2.06.lnk";
  }
  ASSERT_FALSE(shortcut.empty()) << "no Start-menu shortcut";
  const std::string link = ReadAll(shortcut);
  EXPECT_TRUE(link.find("talven.exe") != std::string::npos || link.find(Wide("talven.exe")) != std::string::npos);

  // The operators' folder, and the rights it gets on Windows: Wine keeps none on files, so
  // the installer's table (read by msitools' msiinfo, from the package that built it) is
  // what shows them.
  ASSERT_TRUE(fs::is_directory(stationTests)) << "no ProgramData\\Talven\\tests";
  EXPECT_TRUE(fs::is_empty(stationTests, ec));
  const fs::path rights = scratch / "rights.txt";
  ASSERT_EQ(RunProgram({"/usr/bin/msiinfo", "export", Installer().string(), "MsiLockPermissionsEx"}, rights.string()), 0);
  const std::string sddl = "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)";
  EXPECT_NE(ReadAll(rights).find("StationTestsDir\tCreateFolder\t" + sddl + "\t"), std::string::npos) << ReadAll(rights);
  WriteFile(stationTests / "line7.bin", {0x41});

  {
    TTalvenOnWine installed(wine, std::string("C:\\Program Files\\Talven\\talven.exe"));
    EXPECT_EQ(installed.Items("cbbCOMFile"), (std::vector<std::string>{"receipt.bin", "line7.bin"}));
    EXPECT_EQ(installed.Items("cbbBlackBlock"), std::vector<std::string>{"black.rtt"});
    installed.Close();
    EXPECT_EQ(installed.WaitForExit(60s), 0);
  }
  // The command beside it finds the same test files.
  const fs::path listed = scratch / "files.txt";
  EXPECT_EQ(wine.RunWine({"C:\\Program Files\\Talven\\talven-cli.exe", "list", "files"}, listed.string()), 0);
  const std::string files = ReadAll(listed);
  const std::size_t sample = files.find("C:\\Program Files\\Talven\\samples\\receipt.bin");
  const std::size_t operators = files.find("C:\\ProgramData\\Talven\\tests\\line7.bin");
  EXPECT_NE(sample, std::string::npos) << files;
  EXPECT_NE(operators, std::string::npos) << files;
  EXPECT_LT(sample, operators) << "the program's own files come first: " << files;

  ASSERT_EQ(wine.RunWine({"msiexec", "/x", msi, "/qn"}), 0);
  EXPECT_FALSE(fs::exists(folder, ec)) << "Program Files\\Talven is left behind";
  for (const fs::path& menu : menus) EXPECT_FALSE(fs::exists(menu, ec)) << menu << " is left behind";
  EXPECT_NE(wine.RunWine({"reg", "query", "HKLM\\Software\\Talven"}), 0) << "its registry key is left behind";
  // An operator's file outlives the program: an upgrade removes the old version first.
  EXPECT_EQ(ReadAll(stationTests / "line7.bin"), "A");

  // Without the operators' files, nothing of the folder stays.
  ASSERT_EQ(wine.RunWine({"msiexec", "/i", msi, "/qn"}), 0);
  fs::remove(stationTests / "line7.bin");
  ASSERT_EQ(wine.RunWine({"msiexec", "/x", msi, "/qn"}), 0);
  EXPECT_FALSE(fs::exists(stationData, ec)) << "ProgramData\\Talven is left behind";
}

}  // namespace
}  // namespace talven::test
