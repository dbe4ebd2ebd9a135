#include "tools/vprinter/render/PrintLine.h"

#include <algorithm>
#include <utility>

namespace talven::render {

namespace {

void DrawGlyph(const TLineItem& item, TPaperImage& paper, int x0, int y0, int right) {
  const TGlyph& glyph = *item.Glyph;
  for (int row = 0; row < glyph.Height; ++row) {
    const std::uint8_t* dots = glyph.Dots.data() + static_cast<std::ptrdiff_t>(row) * glyph.Width;
    for (int column = 0; column < glyph.Width;) {
      if (dots[column] == 0) {
        ++column;
        continue;
      }
      const int start = column;
      while (column < glyph.Width && dots[column] != 0) ++column;
      const int from = x0 + item.GlyphX + start * item.ScaleX;
      const int to = std::min(x0 + item.GlyphX + column * item.ScaleX, right);
      for (int dy = 0; dy < item.ScaleY; ++dy) paper.SetSpan(from, to, y0 + row * item.ScaleY + dy);
    }
  }
}

// ESC * columns: 8-dot columns are drawn three dots tall per bit so that a column still
// fills a 24-dot line, like a 203 dpi head prints the 8-dot modes.
void DrawColumns(const TLineItem& item, TPaperImage& paper, int x0, int y0, int right) {
  const int bytesPerColumn = item.ColumnDots / 8;
  const int scaleY = 24 / item.ColumnDots;
  const int columns = static_cast<int>(item.Columns.size()) / bytesPerColumn;
  for (int column = 0; column < columns; ++column) {
    const int from = x0 + column * item.ScaleX;
    const int to = std::min(from + item.ScaleX, std::min(x0 + item.Width, right));
    if (from >= to) break;
    for (int bit = 0; bit < item.ColumnDots; ++bit) {
      const std::uint8_t byte = item.Columns[static_cast<std::size_t>(column * bytesPerColumn + bit / 8)];
      if (((byte >> (7 - bit % 8)) & 1) == 0) continue;
      for (int dy = 0; dy < scaleY; ++dy) paper.SetSpan(from, to, y0 + bit * scaleY + dy);
    }
  }
}

}  // namespace

bool TPrintLine::Add(TLineItem item) {
  if (Full()) return false;
  item.X = cursor_;
  cursor_ += item.Width;
  height_ = std::max(height_, item.Height);
  characters_ = characters_ || item.Glyph != nullptr;
  items_.push_back(std::move(item));
  return true;
}

void TPrintLine::Clear() {
  items_.clear();
  cursor_ = 0;
  height_ = 0;
  characters_ = false;
}

void TPrintLine::DrawOnto(TPaperImage& paper, int top, int left, int right, bool drop) const {
  for (const TLineItem& item : items_) {
    const int x0 = left + item.X;
    const int y0 = top + height_ - item.Height + (item.Glyph && drop ? kGlyphDrop : 0);
    const int x1 = std::min(x0 + item.Width, right);
    if (x0 >= right) continue;
    if (item.Glyph) {
      DrawGlyph(item, paper, x0, y0, right);
    } else if (item.ColumnDots > 0) {
      DrawColumns(item, paper, x0, y0, right);
    }
    if (item.Reverse) {
      for (int y = y0; y < y0 + item.Height; ++y) paper.InvertSpan(x0, x1, y);
    } else {
      for (int y = y0 + item.Height - item.Underline; y < y0 + item.Height; ++y) paper.SetSpan(x0, x1, y);
    }
  }
}

}  // namespace talven::render
