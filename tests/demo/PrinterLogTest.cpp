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

#include "tests/support/TempFolder.h"

namespace talven::vprinter {
namespace {

namespace fs = std::filesystem;

bool WellFormedUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = p[i];
    std::size_t length = 0;
    unsigned min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, min = 0x10000;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    unsigned code = c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      code = code << 6 | (p[i + k] & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// A strict reader for one flat JSON object of strings and numbers: nullopt when the
// line is not valid JSON of that shape.
std::optional<std::map<std::string, std::string>> ParseFlatObject(const std::string& line) {
  if (!WellFormedUtf8(line)) return std::nullopt;
  std::size_t i = 0;
  const auto readString = [&](std::string& out) -> bool {
    if (i >= line.size() || line[i] != '"') return false;
    for (++i; i < line.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(line[i]);
      if (c == '"') {
        ++i;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (++i >= line.size()) return false;
      switch (line[i]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (i + 4 >= line.size()) return false;
          const unsigned code = static_cast<unsigned>(std::stoul(line.substr(i + 1, 4), nullptr, 16));
          i += 4;
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
          break;
        }
        default: return false;
      }
    }
    return false;
  };
  std::map<std::string, std::string> object;
  if (line.empty() || line[i++] != '{') return std::nullopt;
  for (;;) {
    std::string key, value;
    if (!readString(key) || i >= line.size() || line[i++] != ':') return std::nullopt;
    if (line[i] == '"') {
      if (!readString(value)) return std::nullopt;
    } else {
      while (i < line.size() && (std::isdigit(static_cast<unsigned char>(line[i])) != 0)) value += line[i++];
      if (value.empty()) return std::nullopt;
    }
    object[key] = value;
    if (i >= line.size()) return std::nullopt;
    if (line[i] == '}') return i + 1 == line.size() ? std::optional(object) : std::nullopt;
    if (line[i++] != ',') return std::nullopt;
  }
}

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
    const auto object = ParseFlatObject(line);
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
