// The file search on every platform: order, masks, what it appends.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "discovery/FindFiles.h"
#include "tests/discovery/TempTree.h"

namespace talven {
namespace {

namespace fs = std::filesystem;
using test::Relative;
using test::TempTree;

TEST(MatchesMask, WildcardsIgnoringCase) {
  struct TCase {
    const char* Name;
    const char* Mask;
    bool Match;
  };
  const TCase cases[] = {
      {"receipt.bin", "*.bin", true},  {"RECEIPT.BIN", "*.bin", true}, {"a.Bin", "*.BIN", true},
      {"receipt.bin.txt", "*.bin", false}, {"bin", "*.bin", false},   {".bin", "*.bin", true},
      {"a.rtt", "*.bin", false},       {"x.b.bin", "*.bin", true},    {"ab.bin", "a?.bin", true},
      {"a.bin", "a?.bin", false},      {"", "*", true},               {"abc", "*b*", true},
  };
  for (const TCase& c : cases) EXPECT_EQ(MatchesMask(c.Name, c.Mask), c.Match) << c.Name << " ~ " << c.Mask;
}

TEST(FindFilesRecursive, OwnFilesFirstThenSubfoldersDepthFirst) {
  TempTree tree;
  for (const char* file : {"b.bin", "A.BIN", "c.txt", "x/deep/e.bin", "x/d.bin", "y/f.bin", ".hidden/g.bin",
                           "x/.cache/h.bin", ".dot.bin"}) {
    tree.File(file);
  }
  std::vector<fs::path> found;
  FindFilesRecursive(found, tree.Root(), "*.bin");
  EXPECT_EQ(Relative(found, tree.Root()),
            (std::vector<std::string>{".dot.bin", "A.BIN", "b.bin", "x/d.bin", "x/deep/e.bin", "y/f.bin"}));
}

TEST(FindFilesRecursive, AppendsToWhatTheListHolds) {
  TempTree tree;
  tree.File("a.rtt");
  std::vector<fs::path> found{"/kept"};
  FindFilesRecursive(found, tree.Root(), "*.rtt");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], "/kept");
}

TEST(FindFilesRecursive, MissingFolderGivesNothing) {
  std::vector<fs::path> found;
  FindFilesRecursive(found, "/nonexistent/talven", "*.bin");
  EXPECT_TRUE(found.empty());
}

}  // namespace
}  // namespace talven
