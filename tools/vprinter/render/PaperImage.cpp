#include "tools/vprinter/render/PaperImage.h"

#include <algorithm>

namespace talven::render {

TPaperImage::TPaperImage(int width)
    : width_(std::max(width, 0)), rowBytes_(static_cast<std::size_t>((std::max(width, 0) + 7) / 8)) {}

void TPaperImage::AppendRows(int rows) {
  if (rows <= 0) return;
  height_ += rows;
  bits_.resize(static_cast<std::size_t>(height_) * rowBytes_, 0);
}

void TPaperImage::Truncate(int rows) {
  if (rows < 0 || rows >= height_) return;
  height_ = rows;
  bits_.resize(static_cast<std::size_t>(height_) * rowBytes_);
}

void TPaperImage::SetDot(int x, int y) {
  if (x < 0 || x >= width_ || y < 0 || y >= height_) return;
  bits_[static_cast<std::size_t>(y) * rowBytes_ + static_cast<std::size_t>(x >> 3)] |=
      static_cast<std::uint8_t>(0x80u >> (x & 7));
}

template <typename Op>
void TPaperImage::ApplySpan(int x0, int x1, int y, Op op) {
  if (y < 0 || y >= height_) return;
  x0 = std::max(x0, 0);
  x1 = std::min(x1, width_);
  if (x0 >= x1) return;
  std::uint8_t* row = bits_.data() + static_cast<std::size_t>(y) * rowBytes_;
  const int first = x0 >> 3;
  const int last = (x1 - 1) >> 3;
  const auto head = static_cast<std::uint8_t>(0xFFu >> (x0 & 7));
  const auto tail = static_cast<std::uint8_t>(0xFFu << (7 - ((x1 - 1) & 7)));
  if (first == last) {
    op(row[first], static_cast<std::uint8_t>(head & tail));
    return;
  }
  op(row[first], head);
  for (int i = first + 1; i < last; ++i) op(row[i], std::uint8_t{0xFF});
  op(row[last], tail);
}

void TPaperImage::SetSpan(int x0, int x1, int y) {
  ApplySpan(x0, x1, y, [](std::uint8_t& b, std::uint8_t mask) { b |= mask; });
}

void TPaperImage::InvertSpan(int x0, int x1, int y) {
  ApplySpan(x0, x1, y, [](std::uint8_t& b, std::uint8_t mask) { b ^= mask; });
}

bool TPaperImage::Dot(int x, int y) const {
  if (x < 0 || x >= width_ || y < 0 || y >= height_) return false;
  return (bits_[static_cast<std::size_t>(y) * rowBytes_ + static_cast<std::size_t>(x >> 3)] >> (7 - (x & 7))) & 1;
}

}  // namespace talven::render
