#include "tools/vprinter/render/PrintHead.h"

#include <algorithm>
#include <utility>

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

// Moves the paper on by `rows` and returns the first new row, within the job's cap.
int TPrintHead::Advance(int rows) {
  const int top = paper_.Height();
  if (rows <= 0) return top;
  moved_ = true;
  if (!Drawing()) return top;
  const std::size_t left = settings_.MaxDotLines - report_.DotLines - static_cast<std::size_t>(paper_.Height());
  std::size_t take = static_cast<std::size_t>(rows);
  if (take > left) {
    take = left;
    report_.PaperLimitReached = true;
  }
  paper_.AppendRows(static_cast<int>(take));
  return top;
}

void TPrintHead::PrintLine(int feed) {
  const int top = Advance(std::max(line_.Height(), feed));
  if (!line_.Empty()) {
    const int used = std::min(line_.Cursor(), AreaWidth());
    line_.DrawOnto(paper_, top, Aligned(used), AreaLeft() + AreaWidth());
  }
  line_.Clear();
}

// Past the paper cap nothing more is drawn, and the report says so once; past the image
// cap each image is counted.
void TPrintHead::Cut() {
  if (!moved_) return;
  moved_ = false;
  if (report_.Images >= settings_.MaxImages) {
    ++report_.ImagesLeftOut;
  } else if (paper_.Height() > 0) {
    report_.DotLines += static_cast<std::size_t>(paper_.Height());
    ++report_.Images;
    sink_(std::move(paper_));
  }
  paper_ = TPaperImage(settings_.PaperDots);
}

void TPrintHead::Character(char32_t c, TCell cell) {
  if (!Drawing()) return;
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

void TPrintHead::RasterImage(std::uint8_t mode, int widthBytes, int rows, const std::uint8_t* data,
                             std::size_t available) {
  if (widthBytes <= 0 || rows <= 0) return;
  const int scaleX = (mode & 1) ? 2 : 1;
  const int scaleY = (mode & 2) ? 2 : 1;
  PrintLine(0);
  const int left = Aligned(widthBytes * 8 * scaleX);
  const int right = AreaLeft() + AreaWidth();
  const int wholeRows = static_cast<int>(
      std::min<std::size_t>(static_cast<std::size_t>(rows), available / static_cast<std::size_t>(widthBytes)));
  const int top = Advance(rows * scaleY);
  // Only the rows that landed on the paper (the cap may have cut it short).
  const int drawnRows = std::min(wholeRows, (paper_.Height() - top + scaleY - 1) / scaleY);
  auto black = [](const std::uint8_t* bytes, int x) { return ((bytes[x / 8] >> (7 - x % 8)) & 1) != 0; };
  for (int row = 0; row < drawnRows; ++row) {
    const std::uint8_t* bytes = data + static_cast<std::ptrdiff_t>(row) * widthBytes;
    for (int x = 0; x < widthBytes * 8 && left + x * scaleX < right;) {
      if (!black(bytes, x)) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < widthBytes * 8 && black(bytes, x)) ++x;
      const int to = std::min(left + x * scaleX, right);
      for (int dy = 0; dy < scaleY; ++dy) paper_.SetSpan(left + start * scaleX, to, top + row * scaleY + dy);
    }
  }
}

void TPrintHead::ColumnImage(std::uint8_t mode, int columns, const std::uint8_t* data, std::size_t available) {
  if (!Drawing()) return;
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

}  // namespace talven::render
