#include "tools/vprinter/render/PrintHead.h"

#include <algorithm>
#include <utility>

#include "tools/vprinter/render/CodePages.h"

namespace talven::render {

TPrintHead::TPrintHead(TGlyphSet& glyphs, const TRenderSettings& settings, const TPrintModes& modes,
                       const TImageSink& sink, TRenderReport& report)
    : glyphs_(glyphs), settings_(settings), modes_(modes), sink_(sink), report_(report), paper_(settings.PaperDots) {}

bool TPrintHead::Drawing() const { return !report_.PaperLimitReached && report_.Images < settings_.MaxImages; }

void TPrintHead::Note(const std::string& text) {
  if (std::find(report_.Notes.begin(), report_.Notes.end(), text) == report_.Notes.end()) {
    report_.Notes.push_back(text);
  }
}

int TPrintHead::AreaLeft() const { return std::min<int>(modes_.LeftMargin, settings_.PaperDots - 1); }

int TPrintHead::AreaWidth() const {
  const int room = settings_.PaperDots - AreaLeft();
  return modes_.AreaWidth == 0 ? room : std::min<int>(modes_.AreaWidth, room);
}

// Where something `width` dots wide starts under the current alignment.
int TPrintHead::Aligned(int width) const {
  const int spare = std::max(AreaWidth() - width, 0);
  switch (modes_.Align) {
    case TAlign::Center:
      return AreaLeft() + spare / 2;
    case TAlign::Right:
      return AreaLeft() + spare;
    case TAlign::Left:
      break;
  }
  return AreaLeft();
}

void TPrintHead::Reach(int bottom) {
  const int most = static_cast<int>(std::min<std::size_t>(settings_.MaxDotLines - report_.DotLines, 1 << 30));
  bottom = std::min(bottom, most);
  if (bottom > paper_.Height()) paper_.AppendRows(bottom - paper_.Height());
}

// Moves the paper on by `rows` and returns the first new row, within the job's cap.
int TPrintHead::Advance(int rows) {
  CutIfReserved();
  const int top = position_;
  if (rows <= 0) return top;
  moved_ = true;
  if (!Drawing()) return top;
  const std::size_t left = settings_.MaxDotLines - report_.DotLines - static_cast<std::size_t>(position_);
  std::size_t take = static_cast<std::size_t>(rows);
  if (take > left) {
    take = left;
    report_.PaperLimitReached = true;
  }
  position_ += static_cast<int>(take);
  Reach(position_);
  return top;
}

void TPrintHead::PrintLine(int feed) {
  // Printed with no feed of its own (before an image, a barcode or a cut, at the job's
  // end), the line takes the paper past the whole of it, its characters' drop included;
  // a feed moves the paper by the line's height at least, and a taller line's drop hangs
  // into the next.
  const int top = Advance(feed == 0 ? line_.Reach() : std::max(line_.Height(), feed));
  if (!line_.Empty() && Drawing()) {
    Reach(top + line_.Reach());
    const int used = std::min(line_.Cursor(), AreaWidth());
    line_.DrawOnto(paper_, top, Aligned(used), AreaLeft() + AreaWidth());
  }
  line_.Clear();
}

// Past the paper cap nothing more is drawn, and the report says so once; past the image
// cap each image is counted. Dots drawn below the paper moved are cut off with it.
void TPrintHead::Cut() {
  if (!moved_) return;
  moved_ = false;
  reservedCut_ = -1;
  if (report_.Images >= settings_.MaxImages) {
    ++report_.ImagesLeftOut;
  } else if (position_ > 0) {
    paper_.Truncate(position_);
    report_.DotLines += static_cast<std::size_t>(position_);
    ++report_.Images;
    sink_(std::move(paper_));
  }
  paper_ = TPaperImage(settings_.PaperDots);
  position_ = 0;
}

void TPrintHead::ReserveCut(int dots) {
  reservedCut_ = position_ + std::max(dots, 0);
  CutIfReserved();
}

// A preset cut falls where the paper has reached it, between two lines.
void TPrintHead::CutIfReserved() {
  if (reservedCut_ < 0 || position_ < reservedCut_) return;
  reservedCut_ = -1;
  moved_ = true;
  Cut();
}

void TPrintHead::Finish() {
  PrintLine(0);
  if (reservedCut_ >= 0) {
    const int rest = reservedCut_ - position_;
    reservedCut_ = -1;
    Advance(rest);
  }
  Cut();
}

void TPrintHead::Character(char32_t c, TCell cell) {
  if (!Drawing()) return;
  if (line_.Full()) return NoteFullLine();
  const bool wide = cell == TCell::Wide;
  int scaleX = modes_.WidthScale;
  int scaleY = modes_.HeightScale;
  if (wide) {
    scaleX = std::min(8, scaleX * (modes_.WideDoubleWidth ? 2 : 1));
    scaleY = std::min(8, scaleY * (modes_.WideDoubleHeight ? 2 : 1));
  }
  const TCellSize size = CellSize(cell);
  TLineItem item;
  item.GlyphX = wide ? modes_.WideLeftSpacing * scaleX : 0;
  const int rightSpacing = (wide ? modes_.WideRightSpacing : modes_.RightSpacing) * scaleX;
  item.Width = item.GlyphX + size.Width * scaleX + rightSpacing;
  item.Height = size.Height * scaleY;
  item.ScaleX = scaleX;
  item.ScaleY = scaleY;
  item.Underline = wide ? modes_.WideUnderline : modes_.Underline;
  item.Reverse = modes_.Reverse;
  // A full line is printed first, as the printer wraps.
  if (!line_.Empty() && line_.Cursor() + item.Width > AreaWidth()) PrintLine(modes_.LineSpacing);
  item.Glyph = glyphs_.Glyph(cell, modes_.Emphasis, c);
  line_.Add(std::move(item));
}

void TPrintHead::NoteFullLine() {
  if (fullLineNoted_) return;
  fullLineNoted_ = true;
  Note("a line of more than " + std::to_string(TPrintLine::kMaxItems) +
       " characters and images: the rest of it is not drawn");
}

void TPrintHead::Tab() {
  const int column = (CellSize(SingleByteCell()).Width + modes_.RightSpacing) * modes_.WidthScale;
  for (int i = 0; i < modes_.TabCount; ++i) {
    const int stop = modes_.Tabs[static_cast<std::size_t>(i)] * column;
    if (stop > line_.Cursor()) {
      if (stop <= AreaWidth()) line_.MoveTo(stop);
      return;
    }
  }
}

void TPrintHead::Image(const TStoredImage& image, int scaleX, int scaleY, int height) {
  if (image.Width <= 0 || height <= 0) return;
  PrintLine(0);
  const int left = Aligned(image.Width * scaleX);
  const int right = AreaLeft() + AreaWidth();
  const int top = Advance(height * scaleY);
  // Only the rows that landed on the paper (the cap may have cut it short).
  const int drawnRows = std::min(image.Height, (position_ - top + scaleY - 1) / scaleY);
  for (int row = 0; row < drawnRows; ++row) {
    for (int x = 0; x < image.Width && left + x * scaleX < right;) {
      if (!image.Dot(x, row)) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < image.Width && image.Dot(x, row)) ++x;
      const int to = std::min(left + x * scaleX, right);
      for (int dy = 0; dy < scaleY; ++dy) paper_.SetSpan(left + start * scaleX, to, top + row * scaleY + dy);
    }
  }
}

void TPrintHead::ColumnImage(std::uint8_t mode, int columns, const std::uint8_t* data, std::size_t available) {
  if (!Drawing()) return;
  if (line_.Full()) return NoteFullLine();
  TLineItem item;
  item.ColumnDots = (mode & 0x20) ? 24 : 8;
  item.ScaleX = (mode & 1) ? 1 : 2;
  const std::size_t bytesPerColumn = static_cast<std::size_t>(item.ColumnDots / 8);
  const int whole =
      static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(columns), available / bytesPerColumn));
  // Columns past the print area are dropped, not wrapped.
  const int room = std::max(AreaWidth() - line_.Cursor(), 0);
  const int kept = std::min(whole, (room + item.ScaleX - 1) / item.ScaleX);
  item.Columns.assign(data, data + static_cast<std::ptrdiff_t>(kept) * static_cast<std::ptrdiff_t>(bytesPerColumn));
  item.Width = std::min(columns * item.ScaleX, room);
  item.Height = 24;
  line_.Add(std::move(item));
}

// The text centred over the symbol, in the font GS f chose, with no print mode of the
// text's own.
void TPrintHead::BarcodeText(const std::string& text, int left, int width) {
  const TCell cell = modes_.BarcodeTextFont == TFont::B ? TCell::FontB : TCell::FontA;
  const TCellSize size = CellSize(cell);
  TPrintLine line;
  // The text is UTF-8 from zint: decoded as it comes, bytes of no character left out.
  std::u32string characters;
  for (std::size_t i = 0; i < text.size();) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data()) + i;
    const std::size_t length = TTextConverter::SequenceLength(kCodePageUtf8, p, text.size() - i);
    if (p[0] < 0x80) {
      characters += static_cast<char32_t>(p[0] < 0x20 ? ' ' : p[0]);
      ++i;
    } else if (length == 0) {
      ++i;
    } else {
      char32_t c = p[0] & (0xFF >> (length + 1));
      for (std::size_t k = 1; k < length; ++k) c = c << 6 | (p[k] & 0x3F);
      characters += c;
      i += length;
    }
  }
  const int textWidth = static_cast<int>(characters.size()) * size.Width;
  for (char32_t c : characters) {
    TLineItem item;
    item.Width = size.Width;
    item.Height = size.Height;
    item.Glyph = glyphs_.Glyph(cell, false, c);
    line.Add(std::move(item));
  }
  const int top = Advance(size.Height);
  const int start = std::max(left + (width - textWidth) / 2, AreaLeft());
  line.DrawOnto(paper_, top, start, AreaLeft() + AreaWidth(), false);
}

void TPrintHead::Barcode(const TSymbol& symbol, int moduleDots, int height) {
  const int width = symbol.Width * moduleDots;
  if (width > AreaWidth()) {
    Note("a barcode " + std::to_string(width) + " dots wide does not fit the print area of " +
         std::to_string(AreaWidth()) + " dots: not printed");
    return;
  }
  PrintLine(0);
  const int left = Aligned(width);
  const bool above = (modes_.BarcodeTextPosition & 1) != 0;
  const bool below = (modes_.BarcodeTextPosition & 2) != 0;
  if (above && !symbol.Text.empty()) BarcodeText(symbol.Text, left, width);
  const int top = Advance(height);
  const int rows = std::min(height, position_ - top);
  const std::vector<std::uint8_t>& modules = symbol.Rows.front();
  for (int column = 0; column < symbol.Width;) {
    if (!modules[static_cast<std::size_t>(column)]) {
      ++column;
      continue;
    }
    const int start = column;
    while (column < symbol.Width && modules[static_cast<std::size_t>(column)]) ++column;
    for (int y = top; y < top + rows; ++y) paper_.SetSpan(left + start * moduleDots, left + column * moduleDots, y);
  }
  if (below && !symbol.Text.empty()) BarcodeText(symbol.Text, left, width);
}

void TPrintHead::MatrixCode(const TSymbol& symbol, const std::string& what, int moduleDots, int rowDots) {
  const int width = symbol.Width * moduleDots;
  if (width > AreaWidth()) {
    Note("a " + what + " " + std::to_string(width) + " dots wide does not fit the print area of " +
         std::to_string(AreaWidth()) + " dots: not printed");
    return;
  }
  PrintLine(0);
  const int left = Aligned(width);
  const int height = static_cast<int>(symbol.Rows.size()) * rowDots;
  const int top = Advance(height);
  const int reached = position_ - top;
  for (std::size_t row = 0; row < symbol.Rows.size(); ++row) {
    const int y0 = top + static_cast<int>(row) * rowDots;
    if (y0 - top >= reached) break;
    const std::vector<std::uint8_t>& modules = symbol.Rows[row];
    for (int column = 0; column < symbol.Width;) {
      if (!modules[static_cast<std::size_t>(column)]) {
        ++column;
        continue;
      }
      const int start = column;
      while (column < symbol.Width && modules[static_cast<std::size_t>(column)]) ++column;
      for (int y = y0; y < std::min(y0 + rowDots, top + reached); ++y) {
        paper_.SetSpan(left + start * moduleDots, left + column * moduleDots, y);
      }
    }
  }
}

}  // namespace talven::render
