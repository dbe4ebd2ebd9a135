// The sample test files shipped beside the program, so a new user has something to
// print: a receipt (*.bin) and a black-block raster (*.rtt). Pure byte builders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace talven::samples {

// Initialise, centred double-size title, bold heading, a few item lines, a double
// width and height total, a feed of a few lines and a partial cut with feed.
std::vector<std::uint8_t> ReceiptSample();

// One GS v 0 raster image, `widthBytes` x `rows`, a checkerboard of black blocks
// `blockBytes` wide and `blockRows` tall starting black at the top left; then a line
// feed, a feed and a cut.
struct TBlackBlockShape {
  std::size_t WidthBytes = 48;  // 384 dots: a full 80 mm line
  std::size_t Rows = 96;
  std::size_t BlockBytes = 8;
  std::size_t BlockRows = 24;
};
std::vector<std::uint8_t> BlackBlockSample(const TBlackBlockShape& shape = {});

}  // namespace talven::samples
