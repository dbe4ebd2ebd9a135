// What Wine's winspool received, read from its trace (WINEDEBUG=-all,trace+winspool on
// the program's standard error): the names of the documents a program started, as
// StartDocPrinterW got them, before Wine hands them on to CUPS.
#pragma once

#include <cctype>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace talven::test {

// UTF-16 code units as UTF-8 (job names are in the Basic Multilingual Plane).
inline std::string Utf8(const std::u16string& text) {
  std::string out;
  for (const char16_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Wine's trace form of a wide string (the inside of L"..."): ASCII as it is, anything
// else as \xxxx, and C escapes for the rest.
inline std::string FromTrace(const std::string& traced) {
  std::u16string text;
  for (std::size_t i = 0; i < traced.size(); ++i) {
    if (traced[i] != '\\' || i + 1 >= traced.size()) {
      text += static_cast<char16_t>(static_cast<unsigned char>(traced[i]));
      continue;
    }
    const char next = traced[++i];
    if (std::isxdigit(static_cast<unsigned char>(next)) && i + 3 < traced.size()) {
      text += static_cast<char16_t>(std::stoul(traced.substr(i, 4), nullptr, 16));
      i += 3;
    } else {
      text += static_cast<char16_t>(next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next);
    }
  }
  return Utf8(text);
}

// The document names our StartDocPrinterW calls carried, in order. Wine's own print
// processor calls it once more per job, with an output port: those are not ours.
inline std::vector<std::string> DocumentNames(const std::string& trace) {
  static const std::regex ours(R"re(StartDocPrinterW \([0-9A-Fa-f]+, 1, [0-9A-Fa-f]+ \{L"((?:[^"\\]|\\.)*)", \(null\), L"RAW"\}\))re");
  std::vector<std::string> names;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, ours)) names.push_back(FromTrace(match[1]));
  }
  return names;
}

}  // namespace talven::test
