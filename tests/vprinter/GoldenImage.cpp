#include "tests/vprinter/GoldenImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tools/vprinter/render/PngFile.h"

namespace talven::render_test {

namespace fs = std::filesystem;

namespace {

// The image with the rows of `masked` white.
render::TPaperImage Masked(const render::TPaperImage& image, const std::vector<TRowBand>& masked) {
  render::TPaperImage copy = image;
  for (const TRowBand& band : masked) {
    for (int y = std::max(band.Top, 0); y < std::min(band.Bottom, copy.Height()); ++y) {
      for (int x = 0; x < copy.Width(); ++x) {
        if (copy.Dot(x, y)) copy.InvertSpan(x, x + 1, y);
      }
    }
  }
  return copy;
}

}  // namespace

void ExpectGolden(const render::TPaperImage& rendered, const std::string& name, const std::vector<TRowBand>& masked) {
  const fs::path golden = fs::path(TALVEN_GOLDEN_DIR) / (name + ".png");
  const char* update = std::getenv("TALVEN_UPDATE_GOLDENS");
  if (update != nullptr && std::string(update) == "1") {
    render::WritePng(golden, rendered);
    GTEST_SKIP() << "golden written: " << golden.string();
  }
  ASSERT_TRUE(fs::exists(golden)) << "no golden image " << golden.string()
                                  << "; run with TALVEN_UPDATE_GOLDENS=1 to write it, then look at it";
  const render::TPaperImage expected = Masked(render::ReadPng(golden), masked);
  const render::TPaperImage image = Masked(rendered, masked);
  if (expected == image) return;

  const fs::path actual = fs::path(TALVEN_GOLDEN_ACTUAL_DIR) / (name + ".png");
  fs::create_directories(actual.parent_path());
  render::WritePng(actual, rendered);
  std::size_t differing = 0;
  std::string first;
  if (expected.Width() == image.Width() && expected.Height() == image.Height()) {
    for (int y = 0; y < image.Height(); ++y) {
      for (int x = 0; x < image.Width(); ++x) {
        if (expected.Dot(x, y) == image.Dot(x, y)) continue;
        if (differing++ == 0) first = " first at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
      }
    }
  }
  ADD_FAILURE() << name << ": the rendering differs from " << golden.string() << ": expected " << expected.Width()
                << " x " << expected.Height() << " dots, rendered " << image.Width() << " x " << image.Height()
                << (differing > 0 ? ", " + std::to_string(differing) + " dots differ," + first : std::string())
                << "; the rendering is in " << actual.string();
}

}  // namespace talven::render_test
