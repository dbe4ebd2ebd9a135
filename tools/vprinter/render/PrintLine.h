// TPrintLine: the printer's line buffer. Characters and column bit images are placed left
// to right, in dots from the print area's left edge; when the line is printed they stand
// on a common bottom edge, the way a printer lines up characters of different heights.
//
// Thread contract: a plain value; one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tools/vprinter/render/GlyphSet.h"
#include "tools/vprinter/render/PaperImage.h"

namespace talven::render {

struct TLineItem {
  int X = 0;       // left edge in the line
  int Width = 0;   // with the character's spacing
  int Height = 0;  // scaled cell height
  // A character: its glyph, scaled by whole dots like a printer's enlarged characters.
  std::shared_ptr<const TGlyph> Glyph;
  int GlyphX = 0;  // the glyph's offset in the item (left spacing)
  int ScaleX = 1;
  int ScaleY = 1;
  // A column bit image: `Dots` bits per column (8 or 24), most significant first.
  std::vector<std::uint8_t> Columns;
  int ColumnDots = 0;
  std::uint8_t Underline = 0;  // dots
  bool Reverse = false;
};

class TPrintLine {
 public:
  bool Empty() const { return items_.empty(); }
  // Where the next item goes.
  int Cursor() const { return cursor_; }
  int Height() const { return height_; }

  // Places `item` at the cursor and moves the cursor past it.
  void Add(TLineItem item);
  void MoveTo(int x) { cursor_ = x; }
  void Clear();

  // Draws the line with its top on paper row `top` and its left edge at paper column
  // `left`; nothing right of column `right` (exclusive).
  void DrawOnto(TPaperImage& paper, int top, int left, int right) const;

 private:
  std::vector<TLineItem> items_;
  int cursor_ = 0;
  int height_ = 0;
};

}  // namespace talven::render
