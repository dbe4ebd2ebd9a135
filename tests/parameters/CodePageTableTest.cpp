#include "parameters/CodePageTable.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace talven {
namespace {

TEST(CodePageTable, NumbersRunInTheirThreeRanges) {
  std::vector<int> expected = {255, 254, 253, 252, 251};
  for (int n = 0; n <= 10; ++n) expected.push_back(n);
  for (int n = 15; n <= 47; ++n) expected.push_back(n);
  ASSERT_EQ(expected.size(), CodePageTable.size());
  for (std::size_t row = 0; row < CodePageTable.size(); ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(CodePageNumber(row), expected[row]);
    EXPECT_EQ(std::string(CodePageTable[row].Number), std::to_string(expected[row]));
  }
}

// The names are shown exactly as operators know them, odd spelling included; the
// non-ASCII ones are given as UTF-8 bytes so an editor cannot normalise them.
TEST(CodePageTable, OddNamesAreKeptByteForByte) {
  const std::vector<std::pair<std::size_t, std::string>> cases = {
      {0, "CHINESE"},
      {5, "CP437 [U.S.A., Standard Europe]"},
      {12, "CP866 Cyrilliec #2"},
      {13, "MIK[Cyrillic /Bulgarian]"},
      {14, "CP755 [East Europe\xEF\xBC\x8CLatvian 2]"},
      {16, "CP862 [Hebrew]"},
      {17, "WCP1252 Latin I"},
      {19, "CP852 [Latina 2]"},
      {20, "CP858 Multilingual Latin \xE2\x85\xA0+Euro)"},
      {28, "CP720[Arabic]"},
      {31, "WCP1250[Central Eurpoe]"},
      {45, "ISO-8859-15 [Latin 3]"},
      {48, "Cp874"},
  };
  for (const auto& [row, name] : cases) EXPECT_EQ(CodePageTable[row].Name, name) << row;
}

TEST(CodePageTable, NamesAreDistinct) {
  for (std::size_t i = 0; i < CodePageTable.size(); ++i) {
    for (std::size_t j = i + 1; j < CodePageTable.size(); ++j) {
      EXPECT_NE(std::string(CodePageTable[i].Name), CodePageTable[j].Name) << i << " " << j;
    }
  }
}

TEST(CodePageNumber, RowPastTheTableIsRejected) {
  EXPECT_THROW(CodePageNumber(CodePageTable.size()), std::out_of_range);
}

}  // namespace
}  // namespace talven
