// toml++ as both builds use it, header only: Chinese text from a file with a Chinese
// name, and an error that names its line. This file compiles the parser for this test
// program, as the plan reader does for the programs.
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "common/Utf8Path.h"
#include "tests/support/TempFolder.h"

namespace talven {
namespace {

namespace fs = std::filesystem;

TEST(TomlLibrary, ReadsChineseTextFromAFileWithAChineseName) {
  test::TTempFolder temp;
  const fs::path folder = temp.Path() / PathFromUtf8("站点 计划");
  fs::create_directories(folder);
  const fs::path file = folder / PathFromUtf8("三号线.toml");
  {
    std::ofstream out(file, std::ios::binary);
    out << "# 三号线终检\n"
           "name = \"三号线 终检\"\n"
           "[firmware]\n"
           "version = \"2.06.1\"\n"
           "file = 'C:\\固件\\P80.bin'\n"
           "[cutter]\n"
           "count = 50\n";
    ASSERT_TRUE(out.flush()) << Utf8FromPath(file);
  }
  toml::table plan;
  try {
    plan = toml::parse_file(Utf8FromPath(file));
  } catch (const toml::parse_error& error) {
    FAIL() << error.description() << " at line " << error.source().begin.line;
  }
  EXPECT_EQ(plan["name"].value_or(std::string()), "三号线 终检");
  EXPECT_EQ(plan["firmware"]["version"].value_or(std::string()), "2.06.1");
  EXPECT_EQ(plan["firmware"]["file"].value_or(std::string()), "C:\\固件\\P80.bin");
  EXPECT_EQ(plan["cutter"]["count"].value_or(0), 50);
}

TEST(TomlLibrary, AnErrorNamesItsLineAndSource) {
  struct TCase {
    const char* Text;
    unsigned Line;
  };
  const TCase cases[] = {
      {"name = \"终检\"\ncount = \n", 2},                   // a key without a value
      {"# 计划\n\nname = \"未结束\n", 3},                   // a string left open
      {"[cutter]\ncount = 5\n\n[cutter]\n", 4},            // a table defined twice
      {"名称 = 1\n", 1},                                   // a bare key must be ASCII
      {"count = 五十\n", 1},                                // not a value
  };
  const std::string_view source = "计划.toml";
  for (const TCase& c : cases) {
    try {
      (void)toml::parse(std::string_view(c.Text), source);
      ADD_FAILURE() << "accepted: " << c.Text;
    } catch (const toml::parse_error& error) {
      EXPECT_EQ(error.source().begin.line, c.Line) << c.Text << ": " << error.description();
      EXPECT_FALSE(error.description().empty()) << c.Text;
      ASSERT_TRUE(error.source().path) << c.Text;
      EXPECT_EQ(*error.source().path, source);
    }
  }
}

}  // namespace
}  // namespace talven
