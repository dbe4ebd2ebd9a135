// TPaperImage: a length of printed paper, one bit per dot (1 = black), rows packed
// most significant bit first like the printer's own raster data.
//
// Thread contract: a plain value; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace talven::render {

class TPaperImage {
 public:
  explicit TPaperImage(int width = 0);

  int Width() const { return width_; }
  int Height() const { return height_; }
  std::size_t RowBytes() const { return rowBytes_; }

  // White paper under the head.
  void AppendRows(int rows);
  // Keeps the first `rows` rows only.
  void Truncate(int rows);

  // Dots outside the paper are dropped: whatever is drawn past an edge is not printed.
  void SetDot(int x, int y);
  // Black from x0 up to, not including, x1 on row y.
  void SetSpan(int x0, int x1, int y);
  // Inverts [x0, x1) on row y: reverse printing.
  void InvertSpan(int x0, int x1, int y);
  bool Dot(int x, int y) const;

  const std::uint8_t* Row(int y) const { return bits_.data() + static_cast<std::size_t>(y) * rowBytes_; }

  bool operator==(const TPaperImage&) const = default;

 private:
  template <typename Op>
  void ApplySpan(int x0, int x1, int y, Op op);

  int width_ = 0;
  int height_ = 0;
  std::size_t rowBytes_ = 0;
  std::vector<std::uint8_t> bits_;
};

}  // namespace talven::render
