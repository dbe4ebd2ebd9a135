#include "tests/vprinter/GoldenImage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tools/vprinter/render/PngFile.h"

namespace talven::render_test {

namespace fs = std::filesystem;

void ExpectGolden(const render::TPaperImage& image, const std::string& name) {
  const fs::path golden = fs::path(TALVEN_GOLDEN_DIR) / (name + ".png");
  const char* update = std::getenv("TALVEN_UPDATE_GOLDENS");
  if (update != nullptr && std::string(update) == "1") {
    render::WritePng(golden, image);
    GTEST_SKIP() << "golden written: " << golden.string();
  }
  ASSERT_TRUE(fs::exists(golden)) << "no golden image " << golden.string()
                                  << "; run with TALVEN_UPDATE_GOLDENS=1 to write it, then look at it";
  const render::TPaperImage expected = render::ReadPng(golden);
  if (expected == image) return;

  const fs::path actual = fs::path(TALVEN_GOLDEN_ACTUAL_DIR) / (name + ".png");
  fs::create_directories(actual.parent_path());
  render::WritePng(actual, image);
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
