#include "tools/vprinter/render/ReceiptRenderer.h"

#include <algorithm>
#include <string>
#include <utility>

#include "tools/vprinter/commands/CommandTable.h"
#include "tools/vprinter/render/CodePages.h"
#include "tools/vprinter/render/InternationalSets.h"
#include "tools/vprinter/render/PrintHead.h"
#include "tools/vprinter/render/Symbols.h"

namespace talven::render {

namespace {

using commands::ESC;
using commands::FS;
using commands::GS;
using commands::US;

constexpr std::uint8_t HT = 0x09;
constexpr std::uint8_t LF = 0x0A;

// A byte where a character must stand but none can: the glyph set draws a hollow box.
constexpr char32_t kNoCharacter = 0;

// n or its ASCII digit form ('0', '1', '2') of the commands that take both.
int Digit(std::uint8_t n) { return n >= '0' ? n - '0' : n; }

std::uint16_t Word(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// An image drawn `scaleX` by `scaleY` times as large, dot for dot.
TStoredImage Scaled(const TStoredImage& image, int scaleX, int scaleY) {
  if (scaleX == 1 && scaleY == 1) return image;
  TStoredImage scaled;
  scaled.Width = image.Width * scaleX;
  scaled.Height = image.Height * scaleY;
  scaled.Rows.assign(scaled.RowBytes() * static_cast<std::size_t>(scaled.Height), 0);
  for (int y = 0; y < scaled.Height; ++y) {
    for (int x = 0; x < scaled.Width; ++x) {
      if (!image.Dot(x / scaleX, y / scaleY)) continue;
      scaled.Rows[static_cast<std::size_t>(y) * scaled.RowBytes() + static_cast<std::size_t>(x / 8)] |=
          static_cast<std::uint8_t>(0x80u >> (x % 8));
    }
  }
  return scaled;
}

std::size_t ImageBytes(const TStoredImage& image) { return image.Rows.size(); }

template <typename TMap>
std::size_t MapBytes(const TMap& images) {
  std::size_t bytes = 0;
  for (const auto& [key, image] : images) bytes += ImageBytes(image);
  return bytes;
}

std::string KeyText(std::uint16_t key) {
  return std::string("\"") + static_cast<char>(key >> 8) + static_cast<char>(key & 0xFF) + "\"";
}

// One job's run over the bytes. Each command takes exactly its own bytes (the command
// table's length); one cut off by the job's end is dropped, as a printer drops it when
// the next job starts, except an image, which prints the data that came.
class TJob {
 public:
  TJob(TGlyphSet& glyphs, TTextConverter& text, const TRenderSettings& settings, TPrinterState& state,
       const TImageSink& sink, TRenderReport& report)
      : text_(text), state_(state), modes_(state.Modes), head_(glyphs, settings, state.Modes, sink, report) {}

  void Run(const std::uint8_t* p, std::size_t n) {
    std::size_t at = 0;
    while (at < n) at += Command(p + at, n - at);
    head_.Finish();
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

  // A character of text: single-byte through the code table (ASCII through the
  // international set), or in the Chinese mode or as UTF-8 the multi-byte character that
  // starts here.
  std::size_t Text(const std::uint8_t* p, std::size_t n) {
    const std::uint8_t b = p[0];
    if (b < 0x80) {
      head_.Character(InternationalCharacter(modes_.InternationalSet, b), head_.SingleByteCell());
      return 1;
    }
    if (modes_.Utf8 || modes_.ChineseMode) {
      const std::uint8_t page = modes_.Utf8 ? kCodePageUtf8 : modes_.MultiByte;
      const std::size_t length = TTextConverter::SequenceLength(page, p, n);
      if (length == 0) {
        head_.Character(kNoCharacter, head_.SingleByteCell());
        return 1;
      }
      if (!head_.Drawing()) return length;
      const char32_t c = text_.Decode(page, p, length);
      const bool wide = page == kCodePageUtf8 ? IsWideCharacter(c) : length > 1;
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

  // A restart: as ESC @, and the download memory is lost.
  void Restart() {
    Reset();
    state_.Stored.DownloadGraphics.clear();
  }

  // Returns the bytes the command at `p` takes (at least 1).
  std::size_t Command(const std::uint8_t* p, std::size_t n) {
    if (p[0] == LF) {
      head_.PrintLine(modes_.LineSpacing);
      return 1;
    }
    if (p[0] == HT) {
      head_.Tab();
      return 1;
    }
    if (commands::IsPrefix(p[0])) {
      const auto length = commands::CommandLength(p, n, true);
      if (!length) return n;  // cut off by the job's end
      const std::size_t take = std::min(length->Length, n);
      if (!length->Known) {
        if (take >= 2) head_.Note("unknown command " + commands::CommandBytesName(p, take) + " skipped");
        return take;
      }
      Execute(p, take, length->Length <= n);
      return take;
    }
    // Other control codes (CR among them: a printer without automatic line feed ignores
    // it) print nothing, and neither does DEL.
    if (p[0] < 0x20 || p[0] == 0x7F) return 1;
    return Text(p, n);
  }

  void Execute(const std::uint8_t* p, std::size_t length, bool whole) {
    // Images print the data that came; any other command cut off is dropped.
    const bool image = (p[0] == ESC && p[1] == '*') || (p[0] == GS && p[1] == 'v');
    if (!whole && !image) return;
    switch (p[0]) {
      case ESC:
        return Escape(p, length);
      case FS:
        return FileSeparator(p, length);
      case GS:
        return GroupSeparator(p, length);
      case US:
        return UnitSeparator(p, length);
      default:
        return;  // DLE: answered at once by a real printer, never printed
    }
  }

  void Escape(const std::uint8_t* p, std::size_t length) {
    const std::uint8_t value = length > 2 ? p[2] : 0;
    switch (p[1]) {
      case '@':
        return Reset();
      case 'i':
      case 'm':
        head_.PrintLine(0);
        return head_.Cut();
      case '2':
        modes_.LineSpacing = 30;
        return;
      case 'L':
        return head_.Note("page mode is drawn as standard mode");
      case ' ':
        modes_.RightSpacing = value;
        return;
      case '!':
        modes_.Font = (value & 0x01) ? TFont::B : TFont::A;
        modes_.Emphasis = (value & 0x08) != 0;
        modes_.HeightScale = (value & 0x10) ? 2 : 1;
        modes_.WidthScale = (value & 0x20) ? 2 : 1;
        modes_.Underline = (value & 0x80) ? 1 : 0;
        return;
      case '-':
        if (Digit(value) <= 2) modes_.Underline = static_cast<std::uint8_t>(Digit(value));
        return;
      case '3':
        modes_.LineSpacing = value;
        return;
      case 'E':
      case 'G':
        modes_.Emphasis = (value & 1) != 0;
        return;
      case 'J':
        return head_.PrintLine(value);
      case 'd':
        return head_.PrintLine(value * modes_.LineSpacing);
      case 'K':
      case 'e':
        return head_.Note("feeding the paper back is not drawn");
      case 'M':
        modes_.Font = (Digit(value) == 0) ? TFont::A : TFont::B;
        return;
      case 'a':
        if (Digit(value) <= 2) modes_.Align = static_cast<TAlign>(Digit(value));
        return;
      case 't':
        modes_.CodeTable = value;
        return;
      case 'R':
        modes_.InternationalSet = value;
        if (InternationalSetName(value) == nullptr) {
          head_.Note("international character set " + std::to_string(value) + " is drawn as U.S.A.");
        }
        return;
      case 'V':
        if (value & 1) head_.Note("rotated printing is drawn upright");
        return;
      case '{':
        if (value & 1) head_.Note("upside-down printing is drawn upright");
        return;
      case '%':
        if (value & 1) head_.Note("user-defined characters are drawn as the built-in ones");
        return;
      case '&':
        return head_.Note("user-defined characters are drawn as the built-in ones");
      case '$':
        if (Word(p + 2) <= head_.AreaWidth()) head_.MoveTo(Word(p + 2));
        return;
      case '\\': {
        const int to = head_.Cursor() + static_cast<std::int16_t>(Word(p + 2));
        if (to >= 0 && to <= head_.AreaWidth()) head_.MoveTo(to);
        return;
      }
      case '*':
        if (length >= 5) head_.ColumnImage(value, Word(p + 3), p + 5, length - 5);
        return;
      case 'D': {
        // Tab stops, ascending, up to 32.
        modes_.TabCount = 0;
        int previous = 0;
        for (std::size_t at = 2; at < length && p[at] != 0; ++at) {
          if (p[at] > previous && modes_.TabCount < modes_.Tabs.size()) {
            modes_.Tabs[modes_.TabCount++] = p[at];
            previous = p[at];
          }
        }
        return;
      }
      default:
        return;  // buzzer, drawer kick, sensors, peripherals, page mode settings: nothing printed
    }
  }

  void FileSeparator(const std::uint8_t* p, std::size_t length) {
    const std::uint8_t value = length > 2 ? p[2] : 0;
    switch (p[1]) {
      case '&':
        modes_.ChineseMode = true;
        modes_.MultiByte = IsMultiBytePage(state_.FactoryCodePage) ? state_.FactoryCodePage : kCodePageChinese;
        return;
      case '.':
        modes_.ChineseMode = false;
        return;
      case '!':
        modes_.WideDoubleWidth = (value & 0x04) != 0;
        modes_.WideDoubleHeight = (value & 0x08) != 0;
        modes_.WideUnderline = (value & 0x80) ? 1 : 0;
        return;
      case 'W':
        modes_.WideDoubleWidth = modes_.WideDoubleHeight = (value & 1) != 0;
        return;
      case '-':
        if (Digit(value) <= 2) modes_.WideUnderline = static_cast<std::uint8_t>(Digit(value));
        return;
      case 'S':
        modes_.WideLeftSpacing = value;
        modes_.WideRightSpacing = p[3];
        return;
      case '2':
        return head_.Note("user-defined characters are drawn as the built-in ones");
      case '(':
        // FS ( C fn 48 m: the character encoding, 1 or 2 bytes (1) or UTF-8 (2).
        if (value == 'C' && length >= 7 && p[5] == '0') {
          if (p[6] == 2 || p[6] == '2') modes_.Utf8 = true;
          if (p[6] == 1 || p[6] == '1') modes_.Utf8 = false;
        }
        return;
      case 'p':
        return PrintNvBitImage(value, p[3]);
      case 'q':
        return DefineNvBitImages(p, length);
      default:
        return;
    }
  }

  void GroupSeparator(const std::uint8_t* p, std::size_t length) {
    const std::uint8_t value = length > 2 ? p[2] : 0;
    switch (p[1]) {
      case 'V':
        return CutCommand(p, length);
      case '!':
        // Bits 3 and 7 set: not a size; the printer ignores the command.
        if ((value & 0x88) == 0) {
          modes_.WidthScale = static_cast<std::uint8_t>((value >> 4) + 1);
          modes_.HeightScale = static_cast<std::uint8_t>((value & 7) + 1);
        }
        return;
      case 'B':
        modes_.Reverse = (value & 1) != 0;
        return;
      case 'L':
        if (head_.LineEmpty()) modes_.LeftMargin = Word(p + 2);
        return;
      case 'W':
        if (head_.LineEmpty()) modes_.AreaWidth = Word(p + 2);
        return;
      case 'v':
        return RasterCommand(p, length);
      case '*':
        return DefineDownloadedBitImage(p, length);
      case '/':
        if (modes_.DownloadedBitImage) head_.Image(*modes_.DownloadedBitImage, (value & 1) + 1, ((value >> 1) & 1) + 1);
        return;
      case 'H':
        if (Digit(value) <= 3) modes_.BarcodeTextPosition = static_cast<std::uint8_t>(Digit(value));
        return;
      case 'f':
        modes_.BarcodeTextFont = Digit(value) == 1 ? TFont::B : TFont::A;
        return;
      case 'h':
        if (value > 0) modes_.BarcodeHeight = value;
        return;
      case 'w':
        if (value >= 1 && value <= 6) modes_.BarcodeModule = value;
        return;
      case 'k':
        return BarcodeCommand(p, length);
      case '(':
        if (length < 7) return;
        if (value == 'k') return TwoDimensionalCode(p[5], p[6], p + 7, length - 7);
        if (value == 'L') return Graphics(p + 5, length - 5);
        return;
      case '8':
        if (value == 'L' && length >= 9) Graphics(p + 7, length - 7);
        return;
      default:
        return;
    }
  }

  // GS V m: 0/'0' full, 1/'1' partial; 'A'/'B' n and 'g'/'h' n: feed n dots, then cut;
  // 'a'/'b' n: cut once the paper has moved n dots on. Any other byte is no mode: a cut,
  // and the byte is read again (the counted cutter test sends GS V back to back).
  void CutCommand(const std::uint8_t* p, std::size_t length) {
    head_.PrintLine(0);
    if (length == 4 && (p[2] == 'a' || p[2] == 'b')) return head_.ReserveCut(p[3]);
    if (length == 4) head_.Feed(p[3]);
    head_.Cut();
  }

  void RasterCommand(const std::uint8_t* p, std::size_t length) {
    if (length < 8) return;
    const int widthBytes = Word(p + 4);
    const int rows = Word(p + 6);
    const std::uint8_t mode = p[3];
    if (widthBytes == 0 || rows == 0 || !(mode <= 3 || (mode >= '0' && mode <= '3'))) return;
    const std::size_t available = length - 8;
    // Only the rows that came are kept; the rest of the image prints white.
    const int came = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(rows),
                                                            (available + widthBytes - 1) / widthBytes));
    if (!head_.Drawing()) return;
    head_.Image(RasterImage(widthBytes * 8, came, p + 8, available), (mode & 1) + 1, ((mode >> 1) & 1) + 1, rows);
  }

  void BarcodeCommand(const std::uint8_t* p, std::size_t length) {
    const std::uint8_t kind = p[2];
    std::vector<std::uint8_t> data;
    if (kind <= 6) {
      data.assign(p + 3, p + length);
      if (!data.empty() && data.back() == 0) data.pop_back();
    } else if (kind >= 65 && length >= 4) {
      data.assign(p + 4, p + length);
    } else {
      return;
    }
    if (data.empty() || !head_.Drawing()) return;
    const TSymbolResult result = EncodeBarcode(kind, data);
    for (const std::string& note : result.Notes) head_.Note(note);
    if (result.Drawn) head_.Barcode(result.Symbol, modes_.BarcodeModule, modes_.BarcodeHeight);
  }

  // GS ( k cn fn ...: the settings of a 2D code, its data into the symbol storage area,
  // and printing it.
  void TwoDimensionalCode(std::uint8_t kind, std::uint8_t function, const std::uint8_t* q, std::size_t n) {
    const std::uint8_t first = n > 0 ? q[0] : 0;
    const std::uint8_t second = n > 1 ? q[1] : 0;
    if (kind == '1') {
      TQrSettings& qr = modes_.Qr;
      switch (function) {
        case 'A':
          if (first >= '1' && first <= '3') qr.Model = first;
          return;
        case 'C':
          if (first >= 1 && first <= 16) qr.ModuleDots = first;
          return;
        case 'E':
          if (first >= '0' && first <= '3') qr.ErrorLevel = first;
          return;
        case 'P':
          if (n >= 1) modes_.QrData.assign(q + 1, q + n);
          return;
        case 'Q': {
          if (modes_.QrData.empty() || !head_.Drawing()) return;
          const TSymbolResult result = EncodeQrCode(qr, modes_.QrData);
          for (const std::string& note : result.Notes) head_.Note(note);
          if (result.Drawn) head_.MatrixCode(result.Symbol, "QR code", qr.ModuleDots, qr.ModuleDots);
          return;
        }
        case 'R':
          return head_.Note("a 2D code's size is not sent back");
        default:
          return;
      }
    }
    if (kind == '0') {
      TPdf417Settings& pdf = modes_.Pdf417;
      switch (function) {
        case 'A':
          if (first <= 30) pdf.Columns = first;
          return;
        case 'B':
          if (first == 0 || (first >= 3 && first <= 90)) pdf.Rows = first;
          return;
        case 'C':
          if (first >= 2 && first <= 8) pdf.ModuleDots = first;
          return;
        case 'D':
          if (first >= 2 && first <= 8) pdf.RowHeight = first;
          return;
        case 'E':
          if ((first == '0' && second >= '0' && second <= '8') || (first == '1' && second >= 1 && second <= 40)) {
            pdf.ErrorMode = first;
            pdf.ErrorValue = second;
          }
          return;
        case 'F':
          pdf.Truncated = (first & 1) != 0;
          return;
        case 'P':
          if (n >= 1) modes_.Pdf417Data.assign(q + 1, q + n);
          return;
        case 'Q': {
          if (modes_.Pdf417Data.empty() || !head_.Drawing()) return;
          const TSymbolResult result = EncodePdf417(pdf, modes_.Pdf417Data);
          for (const std::string& note : result.Notes) head_.Note(note);
          if (result.Drawn) head_.MatrixCode(result.Symbol, "PDF417", pdf.ModuleDots, pdf.ModuleDots * pdf.RowHeight);
          return;
        }
        case 'R':
          return head_.Note("a 2D code's size is not sent back");
        default:
          return;
      }
    }
    if (function == 'Q') head_.Note("2D code kind " + std::to_string(kind) + " is not drawn");
  }

  // An image definition's data: raster or column layout, each colour's plane behind its
  // colour byte; the first colour prints, a thermal head has no other.
  std::optional<TStoredImage> DefinedImage(const std::uint8_t* q, std::size_t n, bool raster, int colours, int width,
                                           int height, std::size_t at) {
    if (width <= 0 || height <= 0 || width > 8192 || height > 2304) return std::nullopt;
    const std::size_t plane = raster ? static_cast<std::size_t>((width + 7) / 8) * static_cast<std::size_t>(height)
                                     : static_cast<std::size_t>(width) * static_cast<std::size_t>((height + 7) / 8);
    std::optional<TStoredImage> image;
    for (int colour = 0; colour < colours && at < n; ++colour) {
      const std::uint8_t c = q[at++];
      const std::size_t available = std::min(plane, n - at);
      if (c == '1' && !image) {
        image = raster ? RasterImage(width, height, q + at, available) : ColumnImage(width, height, q + at, available);
      } else if (c != '1') {
        head_.Note("graphics in a second colour are not printed");
      }
      at += plane;
    }
    return image;
  }

  // GS ( L and GS 8 L: `q` from their m (48) on.
  void Graphics(const std::uint8_t* q, std::size_t n) {
    const std::uint8_t function = q[1];
    auto key = [&](std::size_t at) -> std::optional<std::uint16_t> {
      if (at + 1 >= n || q[at] < 32 || q[at] > 126 || q[at + 1] < 32 || q[at + 1] > 126) return std::nullopt;
      return static_cast<std::uint16_t>(q[at] << 8 | q[at + 1]);
    };
    auto scale = [](std::uint8_t s) { return s == 2 || s == '2' ? 2 : 1; };
    auto clearAll = [&](std::map<std::uint16_t, TStoredImage>& memory) {
      if (n >= 5 && q[2] == 'C' && q[3] == 'L' && q[4] == 'R') memory.clear();
    };
    switch (function) {
      case 'A':  // delete every NV graphic
        clearAll(state_.Stored.NvGraphics);
        ++state_.NvChanges;
        return;
      case 'B':  // delete one NV graphic
        if (const auto k = key(2)) {
          state_.Stored.NvGraphics.erase(*k);
          ++state_.NvChanges;
        }
        return;
      case 'Q':
        return clearAll(state_.Stored.DownloadGraphics);
      case 'R':
        if (const auto k = key(2)) state_.Stored.DownloadGraphics.erase(*k);
        return;
      case 'C':
      case 'D':
      case 'S':
      case 'T': {
        // m fn a kc1 kc2 b xL xH yL yH, then per colour c and its data.
        const auto k = key(3);
        if (!k || n < 10) return;
        const bool nv = function == 'C' || function == 'D';
        const auto image = DefinedImage(q, n, function == 'C' || function == 'S', std::clamp<int>(q[5], 1, 4),
                                        Word(q + 6), Word(q + 8), 10);
        if (!image) return;
        auto& memory = nv ? state_.Stored.NvGraphics : state_.Stored.DownloadGraphics;
        const auto old = memory.find(*k);
        const std::size_t freed = old == memory.end() ? 0 : ImageBytes(old->second);
        if (MapBytes(memory) - freed + ImageBytes(*image) > kStoredImageBytes) {
          head_.Note(std::string(nv ? "NV" : "download") + " graphics memory full: " + KeyText(*k) + " not stored");
          return;
        }
        memory[*k] = *image;
        if (nv) ++state_.NvChanges;
        return;
      }
      case 'E':
      case 'U': {  // print an NV or a download graphic: m fn kc1 kc2 x y
        const auto k = key(2);
        if (!k || n < 6) return;
        const auto& memory = function == 'E' ? state_.Stored.NvGraphics : state_.Stored.DownloadGraphics;
        const auto found = memory.find(*k);
        if (found == memory.end()) {
          head_.Note(std::string(function == 'E' ? "NV" : "download") + " graphic " + KeyText(*k) +
                     " is not defined: nothing printed");
          return;
        }
        return head_.Image(found->second, scale(q[4]), scale(q[5]));
      }
      case 'p':
      case 'q': {  // into the print buffer: m fn a bx by c xL xH yL yH d1...dk
        if (n < 10) return;
        if (q[5] != '1') return head_.Note("graphics in a second colour are not printed");
        const bool raster = function == 'p';
        const int width = Word(q + 6);
        const int height = Word(q + 8);
        if (width <= 0 || height <= 0 || width > 8192 || height > 2304) return;
        const TStoredImage image =
            raster ? RasterImage(width, height, q + 10, n - 10) : ColumnImage(width, height, q + 10, n - 10);
        modes_.BufferedGraphics = Scaled(image, scale(q[3]), scale(q[4]));
        return;
      }
      case '2':  // print the print buffer's graphics
        if (modes_.BufferedGraphics) head_.Image(*modes_.BufferedGraphics, 1, 1);
        modes_.BufferedGraphics.reset();
        return;
      case '0':
      case '3':
      case '4':
      case '@':
      case 'P':
        return head_.Note("graphics memory information is not sent back");
      default:
        return;
    }
  }

  // FS q n [xL xH yL yH d1...dk]1...n: replaces every NV bit image. Each is x * 8 dots
  // wide and y * 8 tall, in columns.
  void DefineNvBitImages(const std::uint8_t* p, std::size_t length) {
    std::vector<TStoredImage> images;
    std::size_t bytes = 0;
    std::size_t at = 3;
    for (int i = 0; i < p[2] && at + 4 <= length; ++i) {
      const int width = Word(p + at) * 8;
      const int height = Word(p + at + 2) * 8;
      const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) / 8;
      images.push_back(ColumnImage(width, height, p + at + 4, std::min(size, length - at - 4)));
      bytes += ImageBytes(images.back());
      at += 4 + size;
    }
    if (bytes > kStoredImageBytes) {
      head_.Note("NV bit image memory full: FS q not stored");
      return;
    }
    state_.Stored.NvBitImages = std::move(images);
    ++state_.NvChanges;
  }

  void PrintNvBitImage(std::uint8_t number, std::uint8_t mode) {
    const auto& images = state_.Stored.NvBitImages;
    if (number == 0 || number > images.size()) {
      head_.Note("NV bit image " + std::to_string(number) + " is not defined: nothing printed");
      return;
    }
    head_.Image(images[number - 1u], (mode & 1) + 1, ((mode >> 1) & 1) + 1);
  }

  // GS * x y d1...d(x * y * 8): x * 8 dots wide, y * 8 tall, in columns.
  void DefineDownloadedBitImage(const std::uint8_t* p, std::size_t length) {
    const int width = p[2] * 8;
    const int height = p[3] * 8;
    if (width == 0 || height == 0) return;
    modes_.DownloadedBitImage = ColumnImage(width, height, p + 4, length - 4);
  }

  // The station's own commands: firmware download, factory parameters and switches,
  // restart. None of them prints.
  void UnitSeparator(const std::uint8_t* p, std::size_t length) {
    if (p[1] == 's') ApplyFactoryCodePage(p[8]);
    if (p[1] == 'r' && length == 2) Restart();  // 1F 72 00 and 01 are the reprint switch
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
