// The installer. Its tables, as msitools' msiinfo reads them, say what Windows Installer
// will do on a station; in a scratch Wine prefix: msiexec /i puts talven.exe,
// talven-cli.exe and the sample test files under Program Files with a Start-menu shortcut
// and makes the station's folders under ProgramData; the installed programs start and list
// their samples and then an operator's file from that folder; another build installed
// over it, older or newer, replaces it; a link in place of a station folder stops the
// installation, naming it; msiexec /x takes everything away again but the operators'
// files.
//
// What only a real Windows station can confirm (Wine does not do it):
// - the folders' rights and owner (Wine keeps none on files): here the table that sets
//   them is read;
// - a folder a user made, owned by him, stopping the installation (under Wine every file
//   belongs to the one user, who installs): here a link and a file in a folder's place;
// - an older build's programs going in over a newer build's (Windows leaves out a
//   program whose installed copy has a higher version unless REINSTALLMODE says "d";
//   Wine compares no versions here): here the property is read;
// - a failed upgrade bringing the old build back (Wine removes it at once, outside the
//   installation's transaction): here the removal's place in the sequence is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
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
// What the build put into it, stripped.
fs::path Stage() { return TWineSuite::WindowsBuild() / "installer/stage"; }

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

// ---- a program's version resource (VS_FIXEDFILEINFO) ----

constexpr char kFixedInfoSignature[] = {'\xBD', '\x04', '\xEF', '\xFE'};

std::size_t FixedInfo(const std::string& program) {
  return program.find(std::string(kFixedInfoSignature, 4));
}

std::uint32_t Word(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// "2.6.186.0" from the file version fields; "" without a version resource.
std::string FileVersion(const fs::path& program) {
  const std::string bytes = ReadAll(program);
  const std::size_t at = FixedInfo(bytes);
  if (at == std::string::npos || at + 24 > bytes.size()) return {};
  const std::uint32_t high = Word(bytes, at + 8);
  const std::uint32_t low = Word(bytes, at + 12);
  return std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." + std::to_string(low >> 16) + "." +
         std::to_string(low & 0xFFFF);
}

// The program as another build of it: what a rebuild with build number `build` changes
// in it (its file and product versions' third field), which a test cannot rebuild.
void StampBuild(const fs::path& program, std::uint16_t build) {
  std::string bytes = ReadAll(program);
  const std::size_t at = FixedInfo(bytes);
  ASSERT_NE(at, std::string::npos) << program << " has no version resource";
  for (const std::size_t field : {at + 12, at + 20}) {  // dwFileVersionLS, dwProductVersionLS
    const std::uint32_t low = (static_cast<std::uint32_t>(build) << 16) | (Word(bytes, field) & 0xFFFF);
    std::memcpy(bytes.data() + field, &low, 4);
  }
  std::ofstream(program, std::ios::binary | std::ios::trunc) << bytes;
}

// ---- the package's tables ----

// A table's rows (after msiinfo's three header lines), each as its tab-separated fields.
std::vector<std::vector<std::string>> Table(const fs::path& msi, const std::string& table) {
  TTempFolder scratch;
  const fs::path exported = scratch / "table.idt";
  EXPECT_EQ(RunProgram({"/usr/bin/msiinfo", "export", msi.string(), table}, exported.string()), 0) << table;
  std::istringstream lines(ReadAll(exported));
  std::vector<std::vector<std::string>> rows;
  std::string line;
  for (int header = 0; header < 3 && std::getline(lines, line);) ++header;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    rows.push_back(fields);
  }
  return rows;
}

// The table's rows by their first field, with the rest.
std::map<std::string, std::vector<std::string>> Keyed(const fs::path& msi, const std::string& table) {
  std::map<std::string, std::vector<std::string>> keyed;
  for (auto& row : Table(msi, table)) keyed[row.front()] = std::vector<std::string>(row.begin() + 1, row.end());
  return keyed;
}

std::optional<std::string> MissingInstaller() {
  if (auto why = TTalvenOnWine::MissingReason()) return why;
  std::error_code ec;
  if (!fs::exists(Installer(), ec)) return Installer().string() + " is missing (needs wixl)";
  return std::nullopt;
}

// What Windows Installer will do with the package on a station, from its tables.
TEST(WineInstaller, TheTablesSayEveryBuildReplacesTheInstalledOneAndHowTheFoldersAreMade) {
  if (auto why = MissingInstaller()) GTEST_SKIP() << *why;
  const fs::path msi = Installer();

  // Each build carries its build number B: ProductVersion 2.6.B, and both programs'
  // File.Version 2.6.B.0, the version their own resources give (without one, Windows
  // takes a program for unversioned, and an installed versioned copy wins over it).
  const std::string program = FileVersion(Stage() / "talven.exe");
  ASSERT_TRUE(program.starts_with("2.6.") && program.ends_with(".0")) << program;
  EXPECT_EQ(FileVersion(Stage() / "talven-cli.exe"), program);
  const auto properties = Keyed(msi, "Property");
  EXPECT_EQ(properties.at("ProductVersion").at(0) + ".0", program);
  const auto files = Keyed(msi, "File");
  for (const char* key : {"talven.exe", "talven_cli.exe"}) {
    EXPECT_EQ(files.at(key).at(3), program) << key << ": File.Version";
    EXPECT_EQ(files.at(key).at(4), "2052") << key << ": File.Language, as the resource says";
  }

  // Every version of the product is found (VersionMin 0.0.0 inclusive, no VersionMax,
  // not detect-only) and removed, newer ones too; nothing refuses an older build.
  const auto upgrade = Table(msi, "Upgrade");
  ASSERT_EQ(upgrade.size(), 1u);
  EXPECT_EQ(upgrade[0], (std::vector<std::string>{"{5F56ED80-4A2D-417F-8AE7-B45928980AC5}", "0.0.0", "", "", "256",
                                                  "", "TALVEN_INSTALLED_BUILDS"}));
  EXPECT_NE(properties.at("SecureCustomProperties").at(0).find("TALVEN_INSTALLED_BUILDS"), std::string::npos);
  EXPECT_TRUE(Table(msi, "LaunchCondition").empty());
  // A program of any other version goes in, an older one as well.
  EXPECT_EQ(properties.at("REINSTALLMODE").at(0), "dmus");

  // The old build goes inside the installation's transaction (after InstallInitialize),
  // so that a failure later brings it back; the folders are checked before anything
  // changes, and again right before they are made and get their rights.
  std::map<std::string, int> sequence;
  std::map<std::string, std::string> condition;
  for (const auto& row : Table(msi, "InstallExecuteSequence")) {
    sequence[row.at(0)] = std::stoi(row.at(2));
    condition[row.at(0)] = row.at(1);
  }
  EXPECT_LT(sequence.at("CheckStationFoldersFirst"), sequence.at("InstallValidate"));
  EXPECT_LT(sequence.at("InstallInitialize"), sequence.at("RemoveExistingProducts"));
  EXPECT_LT(sequence.at("RemoveExistingProducts"), sequence.at("ProcessComponents"));
  EXPECT_LT(sequence.at("RemoveFolders"), sequence.at("CheckStationFoldersData"));
  EXPECT_LT(sequence.at("CheckStationFoldersData"), sequence.at("CheckStationFolders"));
  EXPECT_LT(sequence.at("CheckStationFolders"), sequence.at("CreateFolders"));
  for (const char* check : {"CheckStationFoldersFirst", "CheckStationFoldersData", "CheckStationFolders"}) {
    EXPECT_EQ(condition.at(check), "NOT REMOVE~=\"ALL\"") << check << ": every install, upgrade and repair";
  }
  const auto actions = Keyed(msi, "CustomAction");
  EXPECT_EQ(actions.at("CheckStationFoldersFirst"), (std::vector<std::string>{"1", "FolderCheck", "CheckStationFolders", ""}));
  // 1 + 1024 deferred + 2048 not impersonated: as SYSTEM, as the rights are applied.
  EXPECT_EQ(actions.at("CheckStationFolders"), (std::vector<std::string>{"3073", "FolderCheck", "CheckStationFolders", ""}));
  EXPECT_EQ(actions.at("CheckStationFoldersData"),
            (std::vector<std::string>{"51", "CheckStationFolders", "[CommonAppDataFolder]|[UserSID]", ""}));

  // The rights (SDDL, well-known SIDs): ProgramData\Talven owned by Administrators,
  // SYSTEM and Administrators full control, Users read, so that no user makes a folder
  // or a junction in it; tests and records the same, and Users modify on what they hold
  // (inherit-only) but on the folder itself everything of modify except DELETE.
  const auto rights = Keyed(msi, "MsiLockPermissionsEx");
  const std::string operators = "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1201bf;;;BU)(A;OICIIO;0x1301bf;;;BU)";
  EXPECT_EQ(rights.at("StationData"),
            (std::vector<std::string>{"StationDataDir", "CreateFolder",
                                      "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", ""}));
  EXPECT_EQ(rights.at("StationTests"), (std::vector<std::string>{"StationTestsDir", "CreateFolder", operators, ""}));
  EXPECT_EQ(rights.at("StationRecords"), (std::vector<std::string>{"StationRecordsDir", "CreateFolder", operators, ""}));
}

TEST(WineInstaller, InstallsReplacesByEitherBuildStopsAtALinkAndRemovesAllButTheOperatorsFiles) {
  if (auto why = MissingInstaller()) GTEST_SKIP() << *why;
  std::error_code ec;

  TTempFolder scratch;
  // Another build of the program: the same files stamped with a build number one lower,
  // packed by the build's own recipe.
  const std::string built = FileVersion(Stage() / "talven.exe");
  const int build = std::stoi(built.substr(4, built.rfind('.') - 4));
  const auto other = static_cast<std::uint16_t>(build > 0 ? build - 1 : build + 1);
  const std::string otherVersion = "2.6." + std::to_string(other) + ".0";
  const fs::path otherStage = scratch / "stage";
  fs::copy(Stage(), otherStage, fs::copy_options::recursive);
  for (const char* program : {"talven.exe", "talven-cli.exe"}) StampBuild(otherStage / program, other);
  const fs::path otherMsi = scratch / "other.msi";
  ASSERT_EQ(RunProgram({"/bin/bash", TALVEN_INSTALLER_DIR "/make-msi.sh", otherStage.string(), TALVEN_VERSION,
                        std::to_string(other), otherMsi.string()}),
            0);

  TWineSuite wine(scratch / "wine");  // a fresh prefix, its own server and display
  const fs::path driveC = wine.WineDirectory() / "prefix/drive_c";
  const fs::path folder = driveC / "Program Files/Talven";
  const fs::path stationData = driveC / "ProgramData/Talven";
  const fs::path stationTests = stationData / "tests";
  const fs::path stationRecords = stationData / "records";
  // Wine puts a per-machine shortcut in the user's Start menu; Windows in the common one.
  const std::vector<fs::path> menus{driveC / "ProgramData/Microsoft/Windows/Start Menu/Programs/Talven",
                                    driveC / "users" / (std::getenv("USER") ? std::getenv("USER") : "root") /
                                        "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Talven"};
  const std::string msi = TTalvenOnWine::WindowsPath(Installer());
  const std::string earlier = TTalvenOnWine::WindowsPath(otherMsi);
  // The products in the list of installed programs ("{product code}|||TALVEN").
  const auto entries = [&] {
    const fs::path listed = scratch / "uninstall.txt";
    fs::remove(listed);  // the output is appended
    EXPECT_EQ(wine.RunWine({"uninstaller", "--list"}, listed.string()), 0);
    std::istringstream lines(ReadAll(listed));
    std::vector<std::string> products;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("|||TALVEN") != std::string::npos) products.push_back(line);
    }
    return products;
  };
  const auto expectOneProduct = [&](const std::string& why) {
    const std::vector<std::string> products = entries();
    EXPECT_EQ(products.size(), 1u) << why << ": " << ::testing::PrintToString(products);
  };
  const auto installedVersions = [&] {
    return std::vector<std::string>{FileVersion(folder / "talven.exe"), FileVersion(folder / "talven-cli.exe")};
  };

  ASSERT_EQ(wine.RunWine({"msiexec", "/i", msi, "/qn"}), 0);
  ASSERT_TRUE(fs::is_regular_file(folder / "talven.exe"));
  ASSERT_TRUE(fs::is_regular_file(folder / "talven-cli.exe"));
  EXPECT_EQ(installedVersions(), (std::vector<std::string>{built, built}));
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

  // The operators' folder and the records' folder.
  ASSERT_TRUE(fs::is_directory(stationTests)) << "no ProgramData\\Talven\\tests";
  EXPECT_TRUE(fs::is_empty(stationTests, ec));
  EXPECT_TRUE(fs::is_directory(stationRecords)) << "no ProgramData\\Talven\\records";
  WriteFile(stationTests / "line7.bin", {0x41});

  {
    TTalvenOnWine installed(wine, std::string("C:\\Program Files\\Talven\\talven.exe"));
    EXPECT_EQ(installed.Items("cbbCOMFile"), (std::vector<std::string>{"receipt.bin", "line7.bin"}));
    EXPECT_EQ(installed.Items("cbbBlackBlock"), std::vector<std::string>{"black.rtt"});
    installed.Close();
    EXPECT_EQ(installed.WaitForExit(60s), 0);
  }
  // The installed window keeps the station's records in the records folder.
  EXPECT_TRUE(fs::is_regular_file(stationRecords / "records.sqlite")) << "no records in ProgramData\\Talven\\records";
  // The command beside it finds the same test files.
  const fs::path listed = scratch / "files.txt";
  EXPECT_EQ(wine.RunWine({"C:\\Program Files\\Talven\\talven-cli.exe", "list", "files"}, listed.string()), 0);
  const std::string files = ReadAll(listed);
  const std::size_t sample = files.find("C:\\Program Files\\Talven\\samples\\receipt.bin");
  const std::size_t operators = files.find("C:\\ProgramData\\Talven\\tests\\line7.bin");
  EXPECT_NE(sample, std::string::npos) << files;
  EXPECT_NE(operators, std::string::npos) << files;
  EXPECT_LT(sample, operators) << "the program's own files come first: " << files;

  // A line rolls back to the build before, and forward again: each time one product,
  // with the last build's programs, and the operators' file kept.
  ASSERT_EQ(wine.RunWine({"msiexec", "/i", earlier, "/qn"}), 0);
  expectOneProduct("the earlier build installed beside the later one");
  EXPECT_EQ(installedVersions(), (std::vector<std::string>{otherVersion, otherVersion}));
  ASSERT_EQ(wine.RunWine({"msiexec", "/i", msi, "/qn"}), 0);
  expectOneProduct("the later build installed beside the earlier one");
  EXPECT_EQ(installedVersions(), (std::vector<std::string>{built, built}));
  EXPECT_EQ(ReadAll(stationTests / "line7.bin"), "A");

  // A link (Wine's junction) or a file in a station folder's place stops the
  // installation before anything changes, naming the folder; the build installed stays.
  // The station's records are kept aside meanwhile.
  const fs::path recordsKept = scratch / "records-kept";
  fs::rename(stationRecords, recordsKept);
  fs::create_directory_symlink(scratch.Path(), stationRecords);
  const fs::path log = scratch / "refused.log";
  EXPECT_NE(wine.RunWine({"msiexec", "/i", earlier, "/qn", "/l*v", TTalvenOnWine::WindowsPath(log)}), 0);
  EXPECT_NE(ReadAll(log).find("the folder C:\\ProgramData\\Talven\\records is a link or junction"), std::string::npos)
      << ReadAll(log);
  expectOneProduct("after a refused installation");
  EXPECT_EQ(installedVersions(), (std::vector<std::string>{built, built}));
  fs::remove(stationRecords);
  WriteFile(stationRecords, {0x42});
  EXPECT_NE(wine.RunWine({"msiexec", "/i", earlier, "/qn", "/l*v", TTalvenOnWine::WindowsPath(log)}), 0);
  EXPECT_NE(ReadAll(log).find("the folder C:\\ProgramData\\Talven\\records is a file, not a folder"), std::string::npos)
      << ReadAll(log);
  EXPECT_EQ(installedVersions(), (std::vector<std::string>{built, built}));
  fs::remove(stationRecords);
  fs::rename(recordsKept, stationRecords);

  ASSERT_EQ(wine.RunWine({"msiexec", "/x", msi, "/qn"}), 0);
  EXPECT_EQ(entries(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(folder, ec)) << "Program Files\\Talven is left behind";
  for (const fs::path& menu : menus) EXPECT_FALSE(fs::exists(menu, ec)) << menu << " is left behind";
  EXPECT_NE(wine.RunWine({"reg", "query", "HKLM\\Software\\Talven"}), 0) << "its registry key is left behind";
  // Only the operators' files and the station's records outlive the program.
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(stationData)) {
    const std::string name = fs::relative(entry.path(), stationData).generic_string();
    if (!name.starts_with("records/")) left.push_back(name);
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"records", "tests", "tests/line7.bin"}));
  EXPECT_TRUE(fs::is_regular_file(stationRecords / "records.sqlite")) << "the station's records are kept";
  EXPECT_EQ(ReadAll(stationTests / "line7.bin"), "A");

  // Without the operators' files and the records, nothing of the folder stays.
  ASSERT_EQ(wine.RunWine({"msiexec", "/i", msi, "/qn"}), 0);
  fs::remove(stationTests / "line7.bin");
  for (const auto& entry : fs::directory_iterator(stationRecords)) fs::remove_all(entry.path());
  ASSERT_EQ(wine.RunWine({"msiexec", "/x", msi, "/qn"}), 0);
  EXPECT_FALSE(fs::exists(stationData, ec)) << "ProgramData\\Talven is left behind";
}

}  // namespace
}  // namespace talven::test
