// The renderer's images against golden images: the sample files that ship with the
// program, and one short job per thing it draws.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vprinter/GoldenImage.h"
#include "tests/vprinter/RenderCases.h"
#include "tools/samples/SampleFiles.h"
#include "tools/vprinter/render/ReceiptRenderer.h"

namespace talven::render_test {
namespace {

using render::TPaperImage;
using render::TPrinterState;
using render::TRenderSettings;

std::vector<TPaperImage> RenderFresh(const Bytes& job, int paperDots = render::kPaper80Dots) {
  static render::TReceiptRenderer renderer;
  TRenderSettings settings;
  settings.PaperDots = paperDots;
  TPrinterState state;
  return renderer.Render(job, settings, state);
}

// One image per cut, named NAME or NAME_1, NAME_2, ... as the printer's files are.
void ExpectGoldens(const std::vector<TPaperImage>& images, const std::string& name, std::size_t count,
                   const std::vector<TRowBand>& symbols = {}) {
  ASSERT_EQ(images.size(), count);
  for (std::size_t i = 0; i < images.size(); ++i) {
    ExpectGolden(images[i], count == 1 ? name : name + "_" + std::to_string(i + 1), symbols);
  }
}

TEST(RenderGolden, SampleReceipt) { ExpectGoldens(RenderFresh(samples::ReceiptSample()), "receipt", 1); }

TEST(RenderGolden, SampleBlackBlockPrintsAsTheBlockItIs) {
  const auto images = RenderFresh(samples::BlackBlockSample());
  ASSERT_EQ(images.size(), 1u);
  // The raster's own checkerboard, dot for dot, whatever the golden says: 8-byte (64-dot)
  // blocks 24 rows tall over 48 bytes and 96 rows, black at the top left.
  const TPaperImage& image = images[0];
  for (int y = 0; y < 96; ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      const bool black = x < 384 && ((y / 24) + (x / 64)) % 2 == 0;
      ASSERT_EQ(image.Dot(x, y), black) << "at " << x << ", " << y;
    }
  }
  ExpectGolden(image, "black_block");
}

TEST(RenderGolden, SampleReceiptOn58mmPaper) {
  ExpectGoldens(RenderFresh(samples::ReceiptSample(), render::kPaper58Dots), "receipt_58", 1);
}

class RenderGoldenCase : public testing::TestWithParam<TRenderCase> {};

TEST_P(RenderGoldenCase, MatchesItsGolden) {
  const auto images = RenderFresh(GetParam().Job, GetParam().PaperDots);
  ASSERT_FALSE(images.empty());
  ExpectGoldens(images, GetParam().Name, GetParam().Name == "cuts" ? 3 : GetParam().Images, GetParam().Symbols);
  for (const auto& image : images) EXPECT_EQ(image.Width(), GetParam().PaperDots);
}

INSTANTIATE_TEST_SUITE_P(Commands, RenderGoldenCase, testing::ValuesIn(CommandCases()),
                         [](const testing::TestParamInfo<TRenderCase>& testCase) { return testCase.param.Name; });

}  // namespace
}  // namespace talven::render_test
