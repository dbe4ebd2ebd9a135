// An image a printer keeps to print later (a logo in NV memory, a downloaded bit image,
// graphics in the print buffer), and the readers of the two layouts its data comes in:
// raster (rows of bytes, most significant bit leftmost) and column (columns of bytes, most
// significant bit on top). Plain values and pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace talven::render {

struct TStoredImage {
  int Width = 0;   // dots
  int Height = 0;  // dots
  // Row after row, (Width + 7) / 8 bytes each, most significant bit leftmost; 1 = black.
  std::vector<std::uint8_t> Rows;

  std::size_t RowBytes() const { return static_cast<std::size_t>((Width + 7) / 8); }
  bool Dot(int x, int y) const {
    return ((Rows[static_cast<std::size_t>(y) * RowBytes() + static_cast<std::size_t>(x / 8)] >> (7 - x % 8)) & 1) != 0;
  }
  bool operator==(const TStoredImage&) const = default;
};

// Raster data: `height` rows of (width + 7) / 8 bytes. `data` holds `available` bytes;
// rows it does not reach stay white.
TStoredImage RasterImage(int width, int height, const std::uint8_t* data, std::size_t available);

// Column data: `width` columns of (height + 7) / 8 bytes, the first byte's top bit at the
// top. `data` holds `available` bytes; columns it does not reach stay white.
TStoredImage ColumnImage(int width, int height, const std::uint8_t* data, std::size_t available);

}  // namespace talven::render
