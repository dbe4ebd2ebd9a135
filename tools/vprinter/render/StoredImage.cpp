#include "tools/vprinter/render/StoredImage.h"

#include <algorithm>

namespace talven::render {

TStoredImage RasterImage(int width, int height, const std::uint8_t* data, std::size_t available) {
  TStoredImage image;
  image.Width = std::max(width, 0);
  image.Height = std::max(height, 0);
  image.Rows.assign(image.RowBytes() * static_cast<std::size_t>(image.Height), 0);
  const std::size_t take = std::min(available, image.Rows.size());
  std::copy(data, data + take, image.Rows.begin());
  // Bits past the width in each row's last byte are no dots.
  if (image.Width % 8 != 0) {
    const auto mask = static_cast<std::uint8_t>(0xFFu << (8 - image.Width % 8));
    for (int y = 0; y < image.Height; ++y) image.Rows[(static_cast<std::size_t>(y) + 1) * image.RowBytes() - 1] &= mask;
  }
  return image;
}

TStoredImage ColumnImage(int width, int height, const std::uint8_t* data, std::size_t available) {
  TStoredImage image;
  image.Width = std::max(width, 0);
  image.Height = std::max(height, 0);
  image.Rows.assign(image.RowBytes() * static_cast<std::size_t>(image.Height), 0);
  const std::size_t columnBytes = static_cast<std::size_t>((image.Height + 7) / 8);
  for (int x = 0; x < image.Width; ++x) {
    const std::size_t first = static_cast<std::size_t>(x) * columnBytes;
    if (first >= available) break;
    for (int y = 0; y < image.Height; ++y) {
      const std::size_t at = first + static_cast<std::size_t>(y / 8);
      if (at >= available) break;
      if ((data[at] >> (7 - y % 8)) & 1) {
        image.Rows[static_cast<std::size_t>(y) * image.RowBytes() + static_cast<std::size_t>(x / 8)] |=
            static_cast<std::uint8_t>(0x80u >> (x % 8));
      }
    }
  }
  return image;
}

}  // namespace talven::render
