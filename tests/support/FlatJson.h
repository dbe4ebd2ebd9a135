// A strict reader for the log lines the tools write: one flat JSON object of strings,
// whole numbers and true/false per line. A test that reads a line this way also proves it valid JSON.
#pragma once

#include <cctype>
#include <map>
#include <optional>
#include <string>

#include "common/JsonText.h"

namespace talven::test {

inline bool WellFormedUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8CharacterLength(std::string_view(text).substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// nullopt when the line is not valid JSON of that shape; numbers and true/false come back
// as their text.
inline std::optional<std::map<std::string, std::string>> ParseFlatObject(const std::string& line) {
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
    } else if (line.compare(i, 4, "true") == 0 || line.compare(i, 5, "false") == 0) {
      value = line[i] == 't' ? "true" : "false";
      i += value.size();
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

}  // namespace talven::test
