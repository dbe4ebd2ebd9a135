#include "tools/vprinter/render/NvMemory.h"

namespace talven::render {

namespace {

void Put16(std::vector<std::uint8_t>& out, std::size_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

}  // namespace

std::vector<std::uint8_t> NvMemoryJob(const TStoredImages& images) {
  std::vector<std::uint8_t> job;
  for (const auto& [key, image] : images.NvGraphics) {
    // GS 8 L p1 p2 p3 p4 m fn a kc1 kc2 b xL xH yL yH c d1...dk: raster, one colour.
    const std::size_t length = 11 + image.Rows.size();
    job.insert(job.end(), {0x1D, '8', 'L'});
    for (int shift = 0; shift < 32; shift += 8) job.push_back(static_cast<std::uint8_t>((length >> shift) & 0xFF));
    job.insert(job.end(), {'0', 'C', '0', static_cast<std::uint8_t>(key >> 8), static_cast<std::uint8_t>(key & 0xFF), 1});
    Put16(job, static_cast<std::size_t>(image.Width));
    Put16(job, static_cast<std::size_t>(image.Height));
    job.push_back('1');
    job.insert(job.end(), image.Rows.begin(), image.Rows.end());
  }
  if (!images.NvBitImages.empty()) {
    // FS q n, then per image its width and height in bytes and its columns.
    job.insert(job.end(), {0x1C, 'q', static_cast<std::uint8_t>(images.NvBitImages.size())});
    for (const TStoredImage& image : images.NvBitImages) {
      const int columnBytes = (image.Height + 7) / 8;
      Put16(job, static_cast<std::size_t>(image.Width / 8));
      Put16(job, static_cast<std::size_t>(columnBytes));
      for (int x = 0; x < image.Width; ++x) {
        for (int b = 0; b < columnBytes; ++b) {
          std::uint8_t byte = 0;
          for (int bit = 0; bit < 8; ++bit) {
            const int y = b * 8 + bit;
            if (y < image.Height && image.Dot(x, y)) byte |= static_cast<std::uint8_t>(0x80u >> bit);
          }
          job.push_back(byte);
        }
      }
    }
  }
  return job;
}

}  // namespace talven::render
