#include "parameters/CodePageTable.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string>

namespace talven {

const std::array<TCodePage, 49> CodePageTable = {{
    {"CHINESE", "255"},
    {"BIG5", "254"},
    {"UTF-8", "253"},
    {"SHIFT-JIS", "252"},
    {"EUC-KR", "251"},
    {"CP437 [U.S.A., Standard Europe]", "0"},
    {"Katakana", "1"},
    {"CP850 [Multilingual]", "2"},
    {"CP860 [Portuguese]", "3"},
    {"CP863 [Canadian-French]", "4"},
    {"CP865 [Nordic]", "5"},
    {"WCP1251 [Cyrillic]", "6"},
    {"CP866 Cyrilliec #2", "7"},
    {"MIK[Cyrillic /Bulgarian]", "8"},
    {"CP755 [East Europe，Latvian 2]", "9"},
    {"Iran", "10"},
    {"CP862 [Hebrew]", "15"},
    {"WCP1252 Latin I", "16"},
    {"WCP1253 [Greek]", "17"},
    {"CP852 [Latina 2]", "18"},
    {"CP858 Multilingual Latin Ⅰ+Euro)", "19"},
    {"Iran II", "20"},
    {"Latvian", "21"},
    {"CP864 [Arabic]", "22"},
    {"ISO-8859-1 [West Europe]", "23"},
    {"CP737 [Greek]", "24"},
    {"WCP1257 [Baltic]", "25"},
    {"Thai", "26"},
    {"CP720[Arabic]", "27"},
    {"CP855", "28"},
    {"CP857[Turkish]", "29"},
    {"WCP1250[Central Eurpoe]", "30"},
    {"CP775", "31"},
    {"WCP1254[Turkish]", "32"},
    {"WCP1255[Hebrew]", "33"},
    {"WCP1256[Arabic]", "34"},
    {"WCP1258[Vietnam]", "35"},
    {"ISO-8859-2[Latin 2]", "36"},
    {"ISO-8859-3[Latin 3]", "37"},
    {"ISO-8859-4[Baltic]", "38"},
    {"ISO-8859-5[Cyrillic]", "39"},
    {"ISO-8859-6[Arabic]", "40"},
    {"ISO-8859-7[Greek]", "41"},
    {"ISO-8859-8[Hebrew]", "42"},
    {"ISO-8859-9[Turkish]", "43"},
    {"ISO-8859-15 [Latin 3]", "44"},
    {"Thai2", "45"},
    {"CP856", "46"},
    {"Cp874", "47"},
}};

std::uint8_t CodePageNumber(std::size_t row) {
  const TCodePage& page = CodePageTable.at(row);
  const char* end = page.Number + std::strlen(page.Number);
  unsigned value = 0;
  const auto [ptr, ec] = std::from_chars(page.Number, end, value);
  // The table is constant; this only guards against a bad edit of it.
  if (ec != std::errc() || ptr != end || value > 255) {
    throw std::logic_error(std::string("code page number is not a byte: ") + page.Number);
  }
  return static_cast<std::uint8_t>(value);
}

namespace {

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view FirstWord(std::string_view name) {
  return name.substr(0, std::min(name.size(), name.find_first_of(" [(")));
}

}  // namespace

std::optional<std::size_t> FindCodePage(std::string_view text) {
  unsigned number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) {
    for (std::size_t row = 0; row < CodePageTable.size(); ++row) {
      if (CodePageNumber(row) == number) return row;
    }
    return std::nullopt;
  }
  for (std::size_t row = 0; row < CodePageTable.size(); ++row) {
    if (SameIgnoringCase(CodePageTable[row].Name, text)) return row;
  }
  std::optional<std::size_t> byWord;
  for (std::size_t row = 0; row < CodePageTable.size(); ++row) {
    if (!SameIgnoringCase(FirstWord(CodePageTable[row].Name), text)) continue;
    if (byWord) return std::nullopt;
    byWord = row;
  }
  return byWord;
}

}  // namespace talven
