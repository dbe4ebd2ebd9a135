#include "tools/vprinter/render/CodePages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parameters/CodePageTable.h"

namespace talven::render {
namespace {

TEST(CodePages, EveryRowOfTheStationsTableHasItsRowHere) {
  ASSERT_EQ(CodePages.size(), CodePageTable.size());
  for (std::size_t row = 0; row < CodePageTable.size(); ++row) {
    EXPECT_EQ(CodePages[row].Number, CodePageNumber(row)) << CodePageTable[row].Name;
    EXPECT_EQ(FindCodePage(CodePageNumber(row)), &CodePages[row]);
  }
  EXPECT_EQ(FindCodePage(11), nullptr);  // 11 to 14 are no code pages
}

// Every converter named here exists in this system's iconv.
TEST(CodePages, EveryNamedConverterOpens) {
  TTextConverter converter;
  for (const TCodePageInfo& page : CodePages) {
    if (page.Iconv == nullptr) continue;
    if (IsMultiBytePage(page.Number)) {
      const std::uint8_t ascii = 'A';
      EXPECT_NO_THROW(converter.Decode(page.Number, &ascii, 1)) << page.Label;
    } else {
      EXPECT_NO_THROW(converter.UpperHalf(page.Number, 0x80)) << page.Label;
    }
  }
}

struct TByteCase {
  std::uint8_t Page;
  std::uint8_t Byte;
  char32_t Expected;
};

void PrintTo(const TByteCase& c, std::ostream* os) { *os << "page " << int{c.Page} << " byte " << int{c.Byte}; }

class UpperHalfTable : public testing::TestWithParam<TByteCase> {};

TEST_P(UpperHalfTable, GivesThePagesCharacter) {
  TTextConverter converter;
  EXPECT_EQ(converter.UpperHalf(GetParam().Page, GetParam().Byte), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Pages, UpperHalfTable,
                         testing::Values(TByteCase{0, 0x80, U'Ç'}, TByteCase{0, 0x9C, U'£'},
                                         TByteCase{1, 0xB1, U'ｱ'},   // Katakana
                                         TByteCase{1, 0x81, 0},      // no character there
                                         TByteCase{2, 0x9B, U'ø'}, TByteCase{6, 0xC0, U'А'},
                                         TByteCase{7, 0x80, U'А'}, TByteCase{8, 0x80, U'А'},  // MIK
                                         TByteCase{15, 0x80, U'א'}, TByteCase{16, 0x80, U'€'},
                                         TByteCase{17, 0xC1, U'Α'}, TByteCase{19, 0xD5, U'€'},
                                         TByteCase{23, 0xE9, U'é'}, TByteCase{23, 0x85, 0},  // a C1 control
                                         TByteCase{35, 0xC3, U'Ă'},  // Vietnamese holds letters back
                                         TByteCase{44, 0xA4, U'€'}, TByteCase{47, 0xA1, U'ก'},
                                         // No converter here: as CP437.
                                         TByteCase{10, 0x80, U'Ç'}, TByteCase{27, 0x9C, U'£'},
                                         // Not in the table at all: as CP437.
                                         TByteCase{12, 0x80, U'Ç'}));

TEST(CodePages, PagesWithoutAConverterAreSaidToBeSo) {
  for (const TCodePageInfo& page : CodePages) {
    const bool singleByte = !IsMultiBytePage(page.Number);
    EXPECT_EQ(TTextConverter::Converts(page.Number), singleByte && page.Iconv != nullptr) << page.Label;
  }
  EXPECT_FALSE(TTextConverter::Converts(12));
}

struct TSequenceCase {
  const char* Name;
  std::uint8_t Page;
  std::vector<std::uint8_t> Bytes;
  std::size_t Length;
};

void PrintTo(const TSequenceCase& c, std::ostream* os) { *os << c.Name; }

class SequenceTable : public testing::TestWithParam<TSequenceCase> {};

TEST_P(SequenceTable, MeasuresTheCharacterAtTheStart) {
  const auto& bytes = GetParam().Bytes;
  EXPECT_EQ(TTextConverter::SequenceLength(GetParam().Page, bytes.data(), bytes.size()), GetParam().Length);
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, SequenceTable,
    testing::Values(TSequenceCase{"gbTwoBytes", 255, {0xB4, 0xF2, 'x'}, 2},
                    TSequenceCase{"gbFourBytes", 255, {0x81, 0x30, 0x81, 0x30}, 4},
                    TSequenceCase{"gbFourBytesCutShort", 255, {0x81, 0x30, 0x81}, 0},
                    TSequenceCase{"gbLeadAlone", 255, {0xB4}, 0},
                    // A line feed after a lead byte is a line feed, never half a character.
                    TSequenceCase{"gbLeadThenLineFeed", 255, {0xB4, 0x0A}, 0},
                    TSequenceCase{"gbNoLead", 255, {0x80, 0x40}, 0}, TSequenceCase{"gbNoLeadFF", 255, {0xFF, 0x40}, 0},
                    TSequenceCase{"big5", 254, {0xA4, 0xA4}, 2}, TSequenceCase{"big5Control", 254, {0xA4, 0x1B}, 0},
                    TSequenceCase{"shiftJisKatakana", 252, {0xB1, 0x88}, 1},
                    TSequenceCase{"shiftJisKanji", 252, {0x88, 0x9F}, 2}, TSequenceCase{"eucKr", 251, {0xB0, 0xA1}, 2},
                    TSequenceCase{"eucKrLowTrail", 251, {0xB0, 0x41}, 0},
                    TSequenceCase{"utf8", 253, {0xE4, 0xB8, 0xAD}, 3},
                    TSequenceCase{"utf8Overlong", 253, {0xC0, 0x80}, 0},
                    TSequenceCase{"utf8CutShort", 253, {0xE4, 0xB8}, 0},
                    TSequenceCase{"singleBytePage", 16, {0xB4, 0xF2}, 0}),
    [](const testing::TestParamInfo<TSequenceCase>& testCase) { return std::string(testCase.param.Name); });

TEST(CodePages, DecodesDoubleByteCharacters) {
  TTextConverter converter;
  const std::uint8_t da[] = {0xB4, 0xF2};
  const std::uint8_t first4[] = {0x81, 0x30, 0x81, 0x30};
  const std::uint8_t hangul[] = {0x83, 0x36, 0x84, 0x33};  // GB 18030's four bytes for U+D55C
  EXPECT_EQ(converter.Decode(255, da, 2), U'打');
  EXPECT_EQ(converter.Decode(255, first4, 4), char32_t{0});  // U+0080, a control: no character
  EXPECT_EQ(converter.Decode(255, hangul, 4), U'한');
  EXPECT_EQ(converter.Decode(255, da, 2), U'打');  // from the cache
  const std::uint8_t zhong[] = {0xE4, 0xB8, 0xAD};
  EXPECT_EQ(converter.Decode(253, zhong, 3), U'中');
  EXPECT_TRUE(IsWideCharacter(U'中'));
  EXPECT_TRUE(IsWideCharacter(U'한'));
  EXPECT_FALSE(IsWideCharacter(U'é'));
  EXPECT_FALSE(IsWideCharacter(U'ｱ'));  // half-width katakana
}

}  // namespace
}  // namespace talven::render
