// The station's test-file and records folders on Linux: where the package's layout puts
// them, and no other place.
#include "discovery/TestFileFolders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talven {
namespace {

TEST(TestFileFolders, TheStationFolderBelongsToThePackagesLayoutOnly) {
  struct TCase {
    const char* Program;
    std::vector<std::string> Folders;
  };
  const TCase cases[] = {
      {"/usr/lib/talven", {"/usr/lib/talven", "/var/lib/talven/tests"}},
      {"/usr/lib/talven/", {"/usr/lib/talven/", "/var/lib/talven/tests"}},
      // An unpacked or chrooted copy of the package finds its own folder, not the host's.
      {"/tmp/unpacked/usr/lib/talven", {"/tmp/unpacked/usr/lib/talven", "/tmp/unpacked/var/lib/talven/tests"}},
      {"/usr/lib/other/../talven", {"/usr/lib/other/../talven", "/var/lib/talven/tests"}},
      // Anywhere else only the program's own tree, as before.
      {"/usr/local/lib/talven", {"/usr/local/lib/talven"}},
      {"/home/dev/talven/build/bin", {"/home/dev/talven/build/bin"}},
      {"/opt/talven", {"/opt/talven"}},
      {"/usr/lib/talven-old", {"/usr/lib/talven-old"}},
      {"/usr/lib64/talven", {"/usr/lib64/talven"}},
      {"/", {"/"}},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> folders;
    for (const auto& folder : TestFileFolders(c.Program)) folders.push_back(folder.string());
    EXPECT_EQ(folders, c.Folders) << c.Program;
  }
}

// The unit records beside the test files: the package's layout only, found the same way.
TEST(TestFileFolders, TheRecordsFolderLiesBesideTheTestFiles) {
  struct TCase {
    const char* Program;
    const char* Records;
  };
  const TCase cases[] = {
      {"/usr/lib/talven", "/var/lib/talven/records"},
      {"/tmp/unpacked/usr/lib/talven/", "/tmp/unpacked/var/lib/talven/records"},
      {"/home/dev/talven/build/bin", ""},
      {"/usr/local/lib/talven", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(StationRecordsFolder(c.Program).string(), c.Records) << c.Program;
}

}  // namespace
}  // namespace talven
