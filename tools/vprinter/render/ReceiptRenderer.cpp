#include "tools/vprinter/render/ReceiptRenderer.h"

#include <algorithm>
#include <string>
#include <utility>

#include "tools/vprinter/render/CodePages.h"
#include "tools/vprinter/render/PrintLine.h"

namespace talven::render {

namespace {

constexpr std::uint8_t HT = 0x09;
constexpr std::uint8_t LF = 0x0A;
constexpr std::uint8_t DLE = 0x10;
constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint8_t FS = 0x1C;
constexpr std::uint8_t GS = 0x1D;
constexpr std::uint8_t US = 0x1F;

// A byte where a character must stand but none can: the glyph set draws a hollow box.
constexpr char32_t kNoCharacter = 0;

// n or its ASCII digit form ('0', '1', '2') of the commands that take both.
int Digit(std::uint8_t n) { return n >= '0' ? n - '0' : n; }

std::uint16_t Word(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// One job's run over the bytes. Commands cut off by the job's end are dropped, as a
// printer drops them when the next job starts.
class TJob {
 public:
  TJob(TGlyphSet& glyphs, TTextConverter& text, const TRenderSettings& settings, TPrinterState& state,
       const TImageSink& sink, TRenderReport& report)
      : glyphs_(glyphs),
        text_(text),
        settings_(settings),
        state_(state),
        modes_(state.Modes),
        sink_(sink),
        report_(report),
        paper_(settings.PaperDots) {}

  void Run(const std::uint8_t* p, std::size_t n) {
    std::size_t at = 0;
    while (at < n) at += Command(p + at, n - at);
    PrintLine(0);
    Cut();
  }

 private:
  bool Drawing() const { return !report_.PaperLimitReached && report_.Images < settings_.MaxImages; }

  void Note(const std::string& text) {
    if (std::find(report_.Notes.begin(), report_.Notes.end(), text) == report_.Notes.end()) {
      report_.Notes.push_back(text);
    }
  }

  void NoteUnknownTable(std::uint8_t table) {
    if (table == unknownTableNoted_) return;
    unknownTableNoted_ = table;
    const TCodePageInfo* page = FindCodePage(table);
    Note("code table " + std::to_string(table) + (page != nullptr ? std::string(" (") + page->Label + ")" : std::string()) +
         " has no converter here: drawn as CP437");
  }

  int AreaLeft() const { return std::min<int>(modes_.LeftMargin, settings_.PaperDots - 1); }
  int AreaWidth() const {
    const int room = settings_.PaperDots - AreaLeft();
    return modes_.AreaWidth == 0 ? room : std::min<int>(modes_.AreaWidth, room);
  }
  // Where an item of `width` dots starts in the print area under the current alignment.
  int Aligned(int width) const {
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
  int Advance(int rows) {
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

  // Prints the line buffer and moves the paper on by `feed` dots, or by the line's
  // height when that is more.
  void PrintLine(int feed) {
    const int top = Advance(std::max(line_.Height(), feed));
    if (!line_.Empty()) {
      const int used = std::min(line_.Cursor(), AreaWidth());
      line_.DrawOnto(paper_, top, Aligned(used), AreaLeft() + AreaWidth());
    }
    line_.Clear();
  }

  // Past the paper cap nothing more is drawn, and the report says so once; past the
  // image cap each image is counted.
  void Cut() {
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

  void Character(char32_t c, TCell cell) {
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

  TCell SingleByteCell() const { return modes_.Font == TFont::B ? TCell::FontB : TCell::FontA; }

  std::size_t Text(const std::uint8_t* p, std::size_t n) {
    const std::uint8_t b = p[0];
    if (b < 0x80) {
      Character(b, SingleByteCell());
      return 1;
    }
    if (modes_.ChineseMode) {
      const std::size_t length = TTextConverter::SequenceLength(modes_.MultiByte, p, n);
      if (length == 0) {
        Character(kNoCharacter, SingleByteCell());
        return 1;
      }
      if (!Drawing()) return length;
      const char32_t c = text_.Decode(modes_.MultiByte, p, length);
      const bool wide = modes_.MultiByte == kCodePageUtf8 ? IsWideCharacter(c) : length > 1;
      Character(c, wide ? TCell::Wide : SingleByteCell());
      return length;
    }
    if (!TTextConverter::Converts(modes_.CodeTable)) NoteUnknownTable(modes_.CodeTable);
    if (Drawing()) Character(text_.UpperHalf(modes_.CodeTable, b), SingleByteCell());
    return 1;
  }

  void Tab() {
    const int column = (CellSize(SingleByteCell()).Width + modes_.RightSpacing) * modes_.WidthScale;
    for (int i = 0; i < modes_.TabCount; ++i) {
      const int stop = modes_.Tabs[static_cast<std::size_t>(i)] * column;
      if (stop > line_.Cursor()) {
        if (stop <= AreaWidth()) line_.MoveTo(stop);
        return;
      }
    }
  }

  void RasterImage(std::uint8_t mode, int widthBytes, int rows, const std::uint8_t* data, std::size_t available) {
    const int scaleX = (mode & 1) ? 2 : 1;
    const int scaleY = (mode & 2) ? 2 : 1;
    PrintLine(0);
    const int width = widthBytes * 8 * scaleX;
    const int left = Aligned(width);
    const int right = AreaLeft() + AreaWidth();
    const int wholeRows = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(rows), available / static_cast<std::size_t>(widthBytes)));
    // Rows the job cut short still move the paper: the printer prints them white.
    const int top = Advance(rows * scaleY);
    const int drawnRows = std::min(wholeRows, (paper_.Height() - top) / scaleY + 1);
    for (int row = 0; row < drawnRows; ++row) {
      const std::uint8_t* bytes = data + static_cast<std::ptrdiff_t>(row) * widthBytes;
      for (int x = 0; x < widthBytes * 8;) {
        if (left + x * scaleX >= right) break;
        if (((bytes[x / 8] >> (7 - x % 8)) & 1) == 0) {
          ++x;
          continue;
        }
        const int start = x;
        while (x < widthBytes * 8 && ((bytes[x / 8] >> (7 - x % 8)) & 1) != 0) ++x;
        const int to = std::min(left + x * scaleX, right);
        for (int dy = 0; dy < scaleY; ++dy) paper_.SetSpan(left + start * scaleX, to, top + row * scaleY + dy);
      }
    }
  }

  void ColumnImage(std::uint8_t mode, int columns, const std::uint8_t* data, std::size_t available) {
    if (!Drawing()) return;
    TLineItem item;
    item.ColumnDots = (mode & 0x20) ? 24 : 8;
    item.ScaleX = (mode & 1) ? 1 : 2;
    const std::size_t bytesPerColumn = static_cast<std::size_t>(item.ColumnDots / 8);
    const int whole = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(columns), available / bytesPerColumn));
    // Columns past the print area are dropped, not wrapped.
    const int room = std::max(AreaWidth() - line_.Cursor(), 0);
    const int kept = std::min(whole, (room + item.ScaleX - 1) / item.ScaleX);
    item.Columns.assign(data, data + static_cast<std::ptrdiff_t>(kept) * static_cast<std::ptrdiff_t>(bytesPerColumn));
    item.Width = std::min(columns * item.ScaleX, room);
    item.Height = 24;
    line_.Add(std::move(item));
  }

  void ApplyFactoryCodePage(std::uint8_t page) {
    state_.FactoryCodePage = page;
    const TPrintModes fresh = PowerOnModes(page);
    modes_.CodeTable = fresh.CodeTable;
    modes_.ChineseMode = fresh.ChineseMode;
    modes_.MultiByte = fresh.MultiByte;
  }

  void Reset() {
    line_.Clear();
    modes_ = PowerOnModes(state_.FactoryCodePage);
  }

  // Returns the bytes the command at `p` takes (at least 1).
  std::size_t Command(const std::uint8_t* p, std::size_t n) {
    switch (p[0]) {
      case LF:
        PrintLine(modes_.LineSpacing);
        return 1;
      case HT:
        Tab();
        return 1;
      case DLE:
        return RealTime(p, n);
      case ESC:
        return n < 2 ? n : Escape(p, n);
      case FS:
        return n < 2 ? n : FileSeparator(p, n);
      case GS:
        return n < 2 ? n : GroupSeparator(p, n);
      case US:
        return n < 2 ? n : UnitSeparator(p, n);
      default:
        break;
    }
    // Other control codes (CR among them: a printer without automatic line feed ignores
    // it) print nothing, and neither does DEL.
    if (p[0] < 0x20 || p[0] == 0x7F) return 1;
    return Text(p, n);
  }

  // DLE EOT, DLE ENQ, DLE DC4: answered at once by a real printer, never printed.
  static std::size_t RealTime(const std::uint8_t* p, std::size_t n) {
    if (n < 2) return n;
    switch (p[1]) {
      case 0x04:
      case 0x05:
        return std::min<std::size_t>(3, n);
      case 0x14: {
        if (n < 3) return n;
        const std::size_t length = p[2] == 7 ? 4 : p[2] == 8 ? 10 : 5;
        return std::min(length, n);
      }
      default:
        return 1;
    }
  }

  std::size_t Escape(const std::uint8_t* p, std::size_t n) {
    // The length of a command with fixed parameters; 0 while they have not all come.
    auto need = [n](std::size_t length) { return n >= length; };
    const std::uint8_t command = p[1];
    switch (command) {
      case '@':
        Reset();
        return 2;
      case 'i':
      case 'm':
        PrintLine(0);
        Cut();
        return 2;
      case '2':
        modes_.LineSpacing = 30;
        return 2;
      case 'L':
        Note("page mode is drawn as standard mode");
        return 2;
      case 'S':
      case 0x0C:
      case '<':
      case 'v':
        return 2;
      default:
        break;
    }
    if (command < 0x20) return 1;  // ESC followed by a control code: the code stands alone
    if (!need(3)) return n;
    const std::uint8_t value = p[2];
    switch (command) {
      case ' ':
        modes_.RightSpacing = value;
        return 3;
      case '!':
        modes_.Font = (value & 0x01) ? TFont::B : TFont::A;
        modes_.Emphasis = (value & 0x08) != 0;
        modes_.HeightScale = (value & 0x10) ? 2 : 1;
        modes_.WidthScale = (value & 0x20) ? 2 : 1;
        modes_.Underline = (value & 0x80) ? 1 : 0;
        return 3;
      case '-':
        if (Digit(value) <= 2) modes_.Underline = static_cast<std::uint8_t>(Digit(value));
        return 3;
      case '3':
        modes_.LineSpacing = value;
        return 3;
      case 'E':
      case 'G':
        modes_.Emphasis = (value & 1) != 0;
        return 3;
      case 'J':
        PrintLine(value);
        return 3;
      case 'd':
        PrintLine(value * modes_.LineSpacing);
        return 3;
      case 'M':
        modes_.Font = (Digit(value) == 0) ? TFont::A : TFont::B;
        return 3;
      case 'a':
        if (Digit(value) <= 2) modes_.Align = static_cast<TAlign>(Digit(value));
        return 3;
      case 't':
        modes_.CodeTable = value;
        return 3;
      case 'R':
        if (value != 0) Note("international character sets are drawn as U.S.A.");
        return 3;
      case 'V':
        if (value & 1) Note("rotated printing is drawn upright");
        return 3;
      case '{':
        if (value & 1) Note("upside-down printing is drawn upright");
        return 3;
      case '%':
        if (value & 1) Note("user-defined characters are drawn as the built-in ones");
        return 3;
      case '=':
      case '?':
      case 'T':
      case 'U':
      case 'e':
      case 'r':
      case 'u':
      case 'c':
        if (command == 'c') return need(4) ? 4 : n;
        return 3;
      case '$':
        if (!need(4)) return n;
        if (Word(p + 2) <= AreaWidth()) line_.MoveTo(Word(p + 2));
        return 4;
      case '\\': {
        if (!need(4)) return n;
        const int to = line_.Cursor() + static_cast<std::int16_t>(Word(p + 2));
        if (to >= 0 && to <= AreaWidth()) line_.MoveTo(to);
        return 4;
      }
      case 'B':
        return need(4) ? 4 : n;  // buzzer
      case 'p':
        return need(5) ? 5 : n;  // drawer kick
      case 'W':
        return need(10) ? 10 : n;
      case '*': {
        if (!need(5)) return n;
        const int columns = Word(p + 3);
        const std::size_t data = static_cast<std::size_t>(columns) * ((value & 0x20) ? 3 : 1);
        const std::size_t available = std::min(data, n - 5);
        ColumnImage(value, columns, p + 5, available);
        return 5 + available;
      }
      case 'D': {
        // Tab stops, ascending, up to 32, ended by NUL.
        std::size_t at = 2;
        modes_.TabCount = 0;
        int previous = 0;
        while (at < n && at < 2 + 33 && p[at] != 0) {
          if (p[at] > previous && modes_.TabCount < modes_.Tabs.size()) {
            modes_.Tabs[modes_.TabCount++] = p[at];
            previous = p[at];
          }
          ++at;
        }
        return std::min(at + 1, n);
      }
      case '&': {
        // User-defined characters: y, first and last code, then per character its
        // width x and y * x bytes.
        Note("user-defined characters are drawn as the built-in ones");
        if (!need(5)) return n;
        std::size_t at = 5;
        const std::size_t height = p[2];
        for (int code = p[3]; code <= p[4] && at < n; ++code) at += 1 + height * p[at];
        return std::min(at, n);
      }
      default:
        return 2;
    }
  }

  std::size_t FileSeparator(const std::uint8_t* p, std::size_t n) {
    const std::uint8_t command = p[1];
    switch (command) {
      case '&':
        modes_.ChineseMode = true;
        modes_.MultiByte = IsMultiBytePage(state_.FactoryCodePage) ? state_.FactoryCodePage : kCodePageChinese;
        return 2;
      case '.':
        modes_.ChineseMode = false;
        return 2;
      default:
        break;
    }
    if (command < 0x20) return 1;
    if (n < 3) return n;
    const std::uint8_t value = p[2];
    switch (command) {
      case '!':
        modes_.WideDoubleWidth = (value & 0x04) != 0;
        modes_.WideDoubleHeight = (value & 0x08) != 0;
        modes_.WideUnderline = (value & 0x80) ? 1 : 0;
        return 3;
      case 'W':
        modes_.WideDoubleWidth = modes_.WideDoubleHeight = (value & 1) != 0;
        return 3;
      case '-':
        if (Digit(value) <= 2) modes_.WideUnderline = static_cast<std::uint8_t>(Digit(value));
        return 3;
      case 'C':
        return 3;
      case 'S':
        if (n < 4) return n;
        modes_.WideLeftSpacing = value;
        modes_.WideRightSpacing = p[3];
        return 4;
      case '?':
        return std::min<std::size_t>(4, n);
      case '2':
        Note("user-defined characters are drawn as the built-in ones");
        return std::min<std::size_t>(4 + 72, n);
      case 'p':
        Note("stored (NV) bit images are not drawn");
        return std::min<std::size_t>(4, n);
      case 'q': {
        // Stored images: their count, then each one's width and height in bytes and
        // width x height x 8 bytes.
        Note("stored (NV) bit images are not drawn");
        std::size_t at = 3;
        for (int image = 0; image < value && at + 4 <= n; ++image) {
          at += 4 + std::size_t{Word(p + at)} * Word(p + at + 2) * 8;
        }
        return std::min(at, n);
      }
      default:
        return 2;
    }
  }

  std::size_t GroupSeparator(const std::uint8_t* p, std::size_t n) {
    const std::uint8_t command = p[1];
    if (command == 'V') return CutCommand(p, n);
    if (command < 0x20) return 1;
    if (command == ':') return 2;  // macro definition: its contents are run as they come
    if (n < 3) return n;
    const std::uint8_t value = p[2];
    switch (command) {
      case '!':
        // Bits 3 and 7 set: not a size; the printer ignores the command.
        if ((value & 0x88) == 0) {
          modes_.WidthScale = static_cast<std::uint8_t>((value >> 4) + 1);
          modes_.HeightScale = static_cast<std::uint8_t>((value & 7) + 1);
        }
        return 3;
      case 'B':
        modes_.Reverse = (value & 1) != 0;
        return 3;
      case 'L':
        if (n < 4) return n;
        if (line_.Empty()) modes_.LeftMargin = Word(p + 2);
        return 4;
      case 'W':
        if (n < 4) return n;
        if (line_.Empty()) modes_.AreaWidth = Word(p + 2);
        return 4;
      case 'v': {
        if (value != '0' && value != 0) return 3;
        if (n < 8) return n;
        const int widthBytes = Word(p + 4);
        const int rows = Word(p + 6);
        const std::size_t data = static_cast<std::size_t>(widthBytes) * static_cast<std::size_t>(rows);
        const std::size_t available = std::min(data, n - 8);
        const std::uint8_t mode = p[3];
        if (data > 0 && (mode <= 3 || (mode >= '0' && mode <= '3'))) RasterImage(mode & 3, widthBytes, rows, p + 8, available);
        return 8 + available;
      }
      case '*': {
        Note("downloaded bit images are not drawn");
        if (n < 4) return n;
        return std::min<std::size_t>(4 + std::size_t{value} * p[3] * 8, n);
      }
      case '/':
        Note("downloaded bit images are not drawn");
        return 3;
      case 'k': {
        Note("barcodes are not drawn");
        if (n < 4) return n;
        if (value <= 6) {
          // Ended by NUL.
          std::size_t at = 3;
          while (at < n && p[at] != 0) ++at;
          return std::min(at + 1, n);
        }
        return std::min<std::size_t>(4 + p[3], n);
      }
      case '(': {
        // GS ( fn pL pH and pL + 256 pH bytes.
        if (n < 5) return n;
        if (value == 'k') Note("2D codes are not drawn");
        if (value == 'L') Note("stored graphics are not drawn");
        return std::min<std::size_t>(5 + Word(p + 3), n);
      }
      case '8': {
        // GS 8 L p1 p2 p3 p4: a 32-bit length.
        if (n < 7) return n;
        if (value == 'L') Note("stored graphics are not drawn");
        const std::uint64_t length = std::uint64_t{p[3]} | std::uint64_t{p[4]} << 8 | std::uint64_t{p[5]} << 16 |
                                     std::uint64_t{p[6]} << 24;
        return static_cast<std::size_t>(std::min<std::uint64_t>(7 + length, n));
      }
      case '$':
      case '\\':
      case 'P':
        return std::min<std::size_t>(4, n);
      case '^':
      case 'z':
        return std::min<std::size_t>(5, n);
      case 'g':
        return std::min<std::size_t>(6, n);
      default:
        return 3;  // GS a, b, c, E, f, h, H, I, r, T, w and the like: one parameter
    }
  }

  // GS V m: 0/'0' full, 1/'1' partial; 'A'/'B' n: feed n dots, then cut. Any other byte is
  // no mode: a cut, and the byte is read again (the counted cutter test sends GS V back
  // to back).
  std::size_t CutCommand(const std::uint8_t* p, std::size_t n) {
    std::size_t used = 2;
    int feed = 0;
    if (n >= 3) {
      const std::uint8_t mode = p[2];
      if (mode <= 1 || mode == '0' || mode == '1') {
        used = 3;
      } else if (mode == 'A' || mode == 'B') {
        if (n < 4) return n;
        feed = p[3];
        used = 4;
      }
    }
    PrintLine(0);
    Advance(feed);
    Cut();
    return used;
  }

  // The station's own commands: firmware download, factory parameters and switches,
  // restart. None of them prints.
  std::size_t UnitSeparator(const std::uint8_t* p, std::size_t n) {
    switch (p[1]) {
      case 'u': {
        // The download header's size is big-endian; the printer takes that many bytes as
        // its new program, not as print data.
        if (n < 6) return n;
        const std::uint64_t size = std::uint64_t{p[2]} << 24 | std::uint64_t{p[3]} << 16 |
                                   std::uint64_t{p[4]} << 8 | std::uint64_t{p[5]};
        return static_cast<std::size_t>(std::min<std::uint64_t>(6 + size, n));
      }
      case 's':
        if (n < 11) return n;
        ApplyFactoryCodePage(p[8]);
        return 11;
      case 'r':
        if (n >= 3 && (p[2] == 0 || p[2] == 1)) return 3;  // reprint after paper out
        Reset();
        return 2;
      case 't':
        return std::min<std::size_t>(3, n);  // beep after printing
      default:
        return p[1] < 0x20 ? 1 : 2;
    }
  }

  TGlyphSet& glyphs_;
  TTextConverter& text_;
  const TRenderSettings& settings_;
  TPrinterState& state_;
  TPrintModes& modes_;
  const TImageSink& sink_;
  TRenderReport& report_;
  TPaperImage paper_;
  bool moved_ = false;  // paper moved since the last cut, drawn or not
  int unknownTableNoted_ = -1;
  TPrintLine line_;
};

}  // namespace

struct TReceiptRenderer::TResources {
  explicit TResources(const TFontFiles& fonts) : Glyphs(fonts) {}
  TGlyphSet Glyphs;
  TTextConverter Text;
};

TReceiptRenderer::TReceiptRenderer(const TFontFiles& fonts) : resources_(std::make_unique<TResources>(fonts)) {}

TReceiptRenderer::~TReceiptRenderer() = default;

TRenderReport TReceiptRenderer::Render(std::span<const std::uint8_t> job, const TRenderSettings& settings,
                                       TPrinterState& state, const TImageSink& sink) {
  TRenderReport report;
  TRenderSettings checked = settings;
  checked.PaperDots = std::clamp(settings.PaperDots, 8, 4096);
  TJob(resources_->Glyphs, resources_->Text, checked, state, sink, report).Run(job.data(), job.size());
  return report;
}

std::vector<TPaperImage> TReceiptRenderer::Render(std::span<const std::uint8_t> job, const TRenderSettings& settings,
                                                  TPrinterState& state, TRenderReport* report) {
  std::vector<TPaperImage> images;
  const TRenderReport done = Render(job, settings, state, [&images](TPaperImage&& image) {
    images.push_back(std::move(image));
  });
  if (report != nullptr) *report = done;
  return images;
}

}  // namespace talven::render
