#include "tools/samples/SampleFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/vprinter/decoder/PrinterDecoder.h"

namespace talven::samples {
namespace {

std::vector<TDecodedLine> Decode(const std::vector<std::uint8_t>& bytes) {
  TPrinterDecoder decoder;
  auto lines = decoder.Feed(bytes.data(), bytes.size());
  for (auto& line : decoder.Finish()) lines.push_back(line);
  return lines;
}

std::vector<std::string> Texts(const std::vector<TDecodedLine>& lines) {
  std::vector<std::string> texts;
  for (const auto& line : lines) {
    EXPECT_NE(line.Kind, "unknown") << line.Text;
    EXPECT_NE(line.Kind, "truncated") << line.Text;
    texts.push_back(line.Text);
  }
  return texts;
}

bool Has(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// What the sample shows a user in the printer's log: every kind of command it is meant
// to carry, each decoded, and the cut last.
TEST(SampleFilesTest, ReceiptCarriesTextBoldDoubleSizeFeedAndCut) {
  const auto lines = Decode(ReceiptSample());
  const auto texts = Texts(lines);
  EXPECT_EQ(texts.front(), "initialize");
  EXPECT_TRUE(Has(texts, "bold on"));
  EXPECT_TRUE(Has(texts, "bold off"));
  EXPECT_TRUE(Has(texts, "character size: width 2, height 2"));
  EXPECT_TRUE(Has(texts, "print mode 0x30: font A, double height, double width"));
  EXPECT_TRUE(Has(texts, "text: \"TOTAL 12.50\""));
  EXPECT_TRUE(Has(texts, "feed 4 lines"));
  EXPECT_EQ(lines.back().Kind, "cut");
  EXPECT_EQ(lines.back().Raw, (std::vector<std::uint8_t>{0x1D, 0x56, 0x42, 0x00}));
}

TEST(SampleFilesTest, BlackBlocksAreOneRasterImageThenACut) {
  const auto bytes = BlackBlockSample();
  const auto lines = Decode(bytes);
  Texts(lines);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1].Kind, "image");
  EXPECT_EQ(lines[1].Text, "raster image: 384 x 96 dots, mode 0, 4608 data bytes");
  EXPECT_EQ(lines.back().Kind, "cut");
}

TEST(SampleFilesTest, BlackBlocksFormACheckerboard) {
  const TBlackBlockShape shape{4, 6, 2, 3};
  const auto bytes = BlackBlockSample(shape);
  const std::size_t data = 2 + 8;  // ESC @, then GS v 0 m xL xH yL yH
  ASSERT_EQ(bytes[2], 0x1D);
  ASSERT_EQ(bytes[5], 0);  // normal mode
  EXPECT_EQ(bytes[6], 4);
  EXPECT_EQ(bytes[8], 6);
  const std::vector<std::uint8_t> raster(bytes.begin() + data, bytes.begin() + data + 24);
  const std::vector<std::uint8_t> expected = {
      0xFF, 0xFF, 0x00, 0x00,  //
      0xFF, 0xFF, 0x00, 0x00,  //
      0xFF, 0xFF, 0x00, 0x00,  //
      0x00, 0x00, 0xFF, 0xFF,  //
      0x00, 0x00, 0xFF, 0xFF,  //
      0x00, 0x00, 0xFF, 0xFF,
  };
  EXPECT_EQ(raster, expected);
}

TEST(SampleFilesTest, RasterSizesOutOfRangeAreRefused) {
  EXPECT_THROW(BlackBlockSample({0, 1, 1, 1}), std::invalid_argument);
  EXPECT_THROW(BlackBlockSample({1, 0x10000, 1, 1}), std::invalid_argument);
  EXPECT_THROW(BlackBlockSample({1, 1, 0, 1}), std::invalid_argument);
}

}  // namespace
}  // namespace talven::samples
