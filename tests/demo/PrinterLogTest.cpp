// The virtual printer's end-of-job JSON line: it must stay valid JSON and name the saved
// file exactly, whatever bytes the jobs folder's path holds.
#include "tools/vprinter/PrinterLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "tests/support/FlatJson.h"
#include "tests/support/TempFolder.h"

namespace talven::vprinter {
namespace {

namespace fs = std::filesystem;

std::string FromHex(const std::string& hex) {
  std::istringstream in(hex);
  std::string bytes;
  for (unsigned value; in >> std::hex >> value;) bytes += static_cast<char>(value);
  return bytes;
}

TEST(PrinterLog, EndOfJobLineIsValidJsonAndNamesTheSavedFileExactly) {
  const char* folders[] = {
      "plain", "with \"quotes\" and \\ backslash", "control\x01\nbytes", "latin-1 caf\xE9 \x80\xFF", "中文 folder",
  };
  for (const char* name : folders) {
    SCOPED_TRACE(name);
    test::TTempFolder temp;
    const fs::path jobs = temp.Path() / name / "jobs";
    const fs::path json = temp.Path() / "log.jsonl";
    std::FILE* human = std::fopen("/dev/null", "w");
    ASSERT_NE(human, nullptr);
    {
      TPrinterLog log(human, json, jobs);
      log.EndJob("parallel", log.BeginJob(), {0x1B, 0x40});
    }
    std::fclose(human);
    std::string line;
    std::getline(std::ifstream(json), line);
    const auto object = test::ParseFlatObject(line);
    ASSERT_TRUE(object.has_value()) << "not valid JSON: " << line;
    EXPECT_EQ(object->at("bytes"), "2");
    const std::string named = object->contains("file_bytes") ? FromHex(object->at("file_bytes")) : object->at("file");
    EXPECT_EQ(named, (jobs / "0001-parallel.prn").string());
    std::string saved;
    std::getline(std::ifstream(named, std::ios::binary), saved);
    EXPECT_EQ(saved, "\x1B\x40");
  }
}

}  // namespace
}  // namespace talven::vprinter
