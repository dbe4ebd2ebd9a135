#include "tools/vprinter/render/ReceiptRenderer.h"

#include <algorithm>
#include <string>
#include <utility>

#include "tools/vprinter/render/CodePages.h"
#include "tools/vprinter/render/PrintHead.h"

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
      : text_(text), state_(state), modes_(state.Modes), head_(glyphs, settings, state.Modes, sink, report) {}

  void Run(const std::uint8_t* p, std::size_t n) {
    std::size_t at = 0;
    while (at < n) at += Command(p + at, n - at);
    head_.PrintLine(0);
    head_.Cut();
  }

 private:
  void NoteUnknownTable(std::uint8_t table) {
    if (table == unknownTableNoted_) return;
    unknownTableNoted_ = table;
    const TCodePageInfo* page = FindCodePage(table);
    head_.Note("code table " + std::to_string(table) +
               (page != nullptr ? std::string(" (") + page->Label + ")" : std::string()) +
               " has no converter here: drawn as CP437");
  }

  // A character of text: single-byte through the code table, or in the Chinese mode
  // the double-byte character that starts here.
  std::size_t Text(const std::uint8_t* p, std::size_t n) {
    const std::uint8_t b = p[0];
    if (b < 0x80) {
      head_.Character(b, head_.SingleByteCell());
      return 1;
    }
    if (modes_.ChineseMode) {
      const std::size_t length = TTextConverter::SequenceLength(modes_.MultiByte, p, n);
      if (length == 0) {
        head_.Character(kNoCharacter, head_.SingleByteCell());
        return 1;
      }
      if (!head_.Drawing()) return length;
      const char32_t c = text_.Decode(modes_.MultiByte, p, length);
      const bool wide = modes_.MultiByte == kCodePageUtf8 ? IsWideCharacter(c) : length > 1;
      head_.Character(c, wide ? TCell::Wide : head_.SingleByteCell());
      return length;
    }
    if (!TTextConverter::Converts(modes_.CodeTable)) NoteUnknownTable(modes_.CodeTable);
    if (head_.Drawing()) head_.Character(text_.UpperHalf(modes_.CodeTable, b), head_.SingleByteCell());
    return 1;
  }

  void ApplyFactoryCodePage(std::uint8_t page) {
    state_.FactoryCodePage = page;
    const TPrintModes fresh = PowerOnModes(page);
    modes_.CodeTable = fresh.CodeTable;
    modes_.ChineseMode = fresh.ChineseMode;
    modes_.MultiByte = fresh.MultiByte;
  }

  void Reset() {
    head_.ClearLine();
    modes_ = PowerOnModes(state_.FactoryCodePage);
  }

  // Returns the bytes the command at `p` takes (at least 1).
  std::size_t Command(const std::uint8_t* p, std::size_t n) {
    switch (p[0]) {
      case LF:
        head_.PrintLine(modes_.LineSpacing);
        return 1;
      case HT:
        head_.Tab();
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
        head_.PrintLine(0);
        head_.Cut();
        return 2;
      case '2':
        modes_.LineSpacing = 30;
        return 2;
      case 'L':
        head_.Note("page mode is drawn as standard mode");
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
        head_.PrintLine(value);
        return 3;
      case 'd':
        head_.PrintLine(value * modes_.LineSpacing);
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
        if (value != 0) head_.Note("international character sets are drawn as U.S.A.");
        return 3;
      case 'V':
        if (value & 1) head_.Note("rotated printing is drawn upright");
        return 3;
      case '{':
        if (value & 1) head_.Note("upside-down printing is drawn upright");
        return 3;
      case '%':
        if (value & 1) head_.Note("user-defined characters are drawn as the built-in ones");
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
        if (Word(p + 2) <= head_.AreaWidth()) head_.MoveTo(Word(p + 2));
        return 4;
      case '\\': {
        if (!need(4)) return n;
        const int to = head_.Cursor() + static_cast<std::int16_t>(Word(p + 2));
        if (to >= 0 && to <= head_.AreaWidth()) head_.MoveTo(to);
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
        head_.ColumnImage(value, columns, p + 5, available);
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
        head_.Note("user-defined characters are drawn as the built-in ones");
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
        head_.Note("user-defined characters are drawn as the built-in ones");
        return std::min<std::size_t>(4 + 72, n);
      case 'p':
        head_.Note("stored (NV) bit images are not drawn");
        return std::min<std::size_t>(4, n);
      case 'q': {
        // Stored images: their count, then each one's width and height in bytes and
        // width x height x 8 bytes.
        head_.Note("stored (NV) bit images are not drawn");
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
        if (head_.LineEmpty()) modes_.LeftMargin = Word(p + 2);
        return 4;
      case 'W':
        if (n < 4) return n;
        if (head_.LineEmpty()) modes_.AreaWidth = Word(p + 2);
        return 4;
      case 'v': {
        if (value != '0' && value != 0) return 3;
        if (n < 8) return n;
        const int widthBytes = Word(p + 4);
        const int rows = Word(p + 6);
        const std::size_t data = static_cast<std::size_t>(widthBytes) * static_cast<std::size_t>(rows);
        const std::size_t available = std::min(data, n - 8);
        const std::uint8_t mode = p[3];
        if (data > 0 && (mode <= 3 || (mode >= '0' && mode <= '3'))) head_.RasterImage(mode & 3, widthBytes, rows, p + 8, available);
        return 8 + available;
      }
      case '*': {
        head_.Note("downloaded bit images are not drawn");
        if (n < 4) return n;
        return std::min<std::size_t>(4 + std::size_t{value} * p[3] * 8, n);
      }
      case '/':
        head_.Note("downloaded bit images are not drawn");
        return 3;
      case 'k': {
        head_.Note("barcodes are not drawn");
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
        if (value == 'k') head_.Note("2D codes are not drawn");
        if (value == 'L') head_.Note("stored graphics are not drawn");
        return std::min<std::size_t>(5 + Word(p + 3), n);
      }
      case '8': {
        // GS 8 L p1 p2 p3 p4: a 32-bit length.
        if (n < 7) return n;
        if (value == 'L') head_.Note("stored graphics are not drawn");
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
    head_.PrintLine(0);
    head_.Feed(feed);
    head_.Cut();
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

  TTextConverter& text_;
  TPrinterState& state_;
  TPrintModes& modes_;
  TPrintHead head_;
  int unknownTableNoted_ = -1;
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
