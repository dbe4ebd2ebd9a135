// TPrintLine: the printer's line buffer. Characters and column bit images are placed left
// to right, in dots from the print area's left edge; when the line is printed they stand
// on a common bottom edge, the way a printer lines up characters of different heights.
// A character is drawn kGlyphDrop dots below its cell's place in the line (its underline
// and reverse band with it): where the printer puts its glyphs in the line's pitch. The
// line holds a bounded number of items, as the paper holds a bounded length: a job that
// keeps moving back over the same line cannot grow it without end.
//
// Thread contract: a plain value; one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tools/vprinter/render/GlyphSet.h"
#include "tools/vprinter/render/PaperImage.h"

namespace talven::render {

inline constexpr int kGlyphDrop = 7;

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
  // Items a line holds: twice the widest paper's dots, more than a line of the narrowest
  // items can take without moving back.
  static constexpr std::size_t kMaxItems = 8192;

  bool Empty() const { return items_.empty(); }
  // Where the next item goes.
  int Cursor() const { return cursor_; }
  int Height() const { return height_; }

  // Places `item` at the cursor and moves the cursor past it. False when the line is full:
  // the item is dropped and the cursor stays.
  bool Full() const { return items_.size() >= kMaxItems; }
  bool Add(TLineItem item);
  void MoveTo(int x) { cursor_ = x; }
  void Clear();

  // How far below the line's top its drawing reaches: its height, and the drop of its
  // characters.
  int Reach() const { return height_ + (characters_ ? kGlyphDrop : 0); }

  // Draws the line with its top on paper row `top` and its left edge at paper column
  // `left`; nothing right of column `right` (exclusive). `drop`: characters go kGlyphDrop
  // lower (not so for a barcode's text, which stands right against its bars).
  void DrawOnto(TPaperImage& paper, int top, int left, int right, bool drop = true) const;

 private:
  std::vector<TLineItem> items_;
  int cursor_ = 0;
  int height_ = 0;
  bool characters_ = false;
};

}  // namespace talven::render
