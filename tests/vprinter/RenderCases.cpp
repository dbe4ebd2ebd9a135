#include "tests/vprinter/RenderCases.h"

#include <iconv.h>

#include <stdexcept>
#include <string>

#include "tools/vprinter/render/Symbols.h"

namespace talven::render_test {

namespace {

constexpr int ESC = 0x1B;
constexpr int FS = 0x1C;
constexpr int GS = 0x1D;
constexpr int LF = 0x0A;
constexpr int HT = 0x09;

// A 16 x 16 arrow pointing right, two bytes a row.
Bytes Arrow() {
  Bytes rows;
  for (int y = 0; y < 16; ++y) {
    const int reach = y < 8 ? y : 15 - y;
    unsigned bits = 0;
    for (int x = 0; x < 16; ++x) {
      const bool shaft = x < 8 && y >= 5 && y <= 10;
      const bool head = x >= 8 && x - 8 <= reach;
      if (shaft || head) bits |= 0x8000u >> x;
    }
    rows.push_back(static_cast<std::uint8_t>(bits >> 8));
    rows.push_back(static_cast<std::uint8_t>(bits));
  }
  return rows;
}

// Columns of a triangle: column c sets its top c dots (of 8 or 24).
Bytes Triangle(int columns, int dots) {
  Bytes data;
  for (int c = 0; c < columns; ++c) {
    const std::uint32_t column = c >= dots ? 0xFFFFFFu : ~(0xFFFFFFu >> c) & 0xFFFFFFu;
    if (dots == 8) {
      data.push_back(static_cast<std::uint8_t>(column >> 16));
    } else {
      data.push_back(static_cast<std::uint8_t>(column >> 16));
      data.push_back(static_cast<std::uint8_t>(column >> 8));
      data.push_back(static_cast<std::uint8_t>(column));
    }
  }
  return data;
}

// Raster rows (most significant bit leftmost) as columns of (height + 7) / 8 bytes.
Bytes RasterToColumns(const Bytes& raster, int width, int height) {
  const int rowBytes = (width + 7) / 8;
  const int columnBytes = (height + 7) / 8;
  Bytes columns(static_cast<std::size_t>(width * columnBytes), 0);
  for (int x = 0; x < width; ++x) {
    for (int y = 0; y < height; ++y) {
      if ((raster[static_cast<std::size_t>(y * rowBytes + x / 8)] >> (7 - x % 8)) & 1) {
        columns[static_cast<std::size_t>(x * columnBytes + y / 8)] |= static_cast<std::uint8_t>(0x80u >> (y % 8));
      }
    }
  }
  return columns;
}

Bytes Word(int value) { return Cmd({value & 0xFF, (value >> 8) & 0xFF}); }

// The modules a symbol is tall, as zint encodes it now: where a golden's masked band ends.
int QrRows(const Bytes& data, char level) {
  render::TQrSettings settings;
  settings.ErrorLevel = static_cast<std::uint8_t>(level);
  return static_cast<int>(render::EncodeQrCode(settings, data).Symbol.Rows.size());
}

int Pdf417Rows(const Bytes& data, int columns) {
  render::TPdf417Settings settings;
  settings.Columns = static_cast<std::uint8_t>(columns);
  return static_cast<int>(render::EncodePdf417(settings, data).Symbol.Rows.size());
}

}  // namespace

Bytes BarcodeCommand(int kind, const Bytes& data) {
  if (kind <= 6) return Cmd({GS, 'k', kind}) + data + Cmd({0});
  return Cmd({GS, 'k', kind, static_cast<int>(data.size())}) + data;
}

Bytes QrCodeCommands(const Bytes& data, int moduleDots, char level) {
  const int stored = static_cast<int>(data.size()) + 3;
  return Cmd({GS, '(', 'k', 3, 0, '1', 'C', moduleDots, GS, '(', 'k', 3, 0, '1', 'E', level}) +
         Cmd({GS, '(', 'k', stored & 0xFF, stored >> 8, '1', 'P', '0'}) + data +
         Cmd({GS, '(', 'k', 3, 0, '1', 'Q', '0'});
}

Bytes Pdf417Commands(const Bytes& data, int columns, int moduleDots, int rowHeight) {
  const int stored = static_cast<int>(data.size()) + 3;
  return Cmd({GS, '(', 'k', 3, 0, '0', 'A', columns, GS, '(', 'k', 3, 0, '0', 'C', moduleDots}) +
         Cmd({GS, '(', 'k', 3, 0, '0', 'D', rowHeight}) +
         Cmd({GS, '(', 'k', stored & 0xFF, stored >> 8, '0', 'P', '0'}) + data +
         Cmd({GS, '(', 'k', 3, 0, '0', 'Q', '0'});
}

Bytes LogoRaster(int width, int height) {
  const int rowBytes = (width + 7) / 8;
  Bytes rows(static_cast<std::size_t>(rowBytes * height), 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool frame = x < 2 || y < 2 || x >= width - 2 || y >= height - 2;
      const bool bar = y >= height / 5 && y < height / 5 + height / 6 && x >= width / 4 && x < width * 3 / 4;
      const bool stem = y >= height / 5 && y < height * 4 / 5 && x >= width / 2 - width / 16 && x < width / 2 + width / 16;
      const bool dotted = x % 4 == 0 && y % 4 == 0;
      if (frame || bar || stem || dotted) rows[static_cast<std::size_t>(y * rowBytes + x / 8)] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
    }
  }
  return rows;
}

Bytes GraphicsCommand(const Bytes& parameters, bool longLength) {
  const auto size = static_cast<int>(parameters.size());
  if (longLength) return Cmd({GS, '8', 'L', size & 0xFF, (size >> 8) & 0xFF, (size >> 16) & 0xFF, size >> 24}) + parameters;
  return Cmd({GS, '(', 'L', size & 0xFF, size >> 8}) + parameters;
}

const char* const kShopReceiptBarcode = "R0042-20261213";
const char* const kShopReceiptQrText = "https://example.com/r/0042?shop=\xE8\xB0\xA2\xE8\xB0\xA2\xE5\x85\x89\xE4\xB8\xB4";

Bytes ShopReceipt() {
  const Bytes lf = Cmd({LF});
  // Framed in the code page's graphic characters, CP437: corners, rules, crossings.
  auto rule = [](int left, int middle, int right) {
    return Cmd({left}) + Bytes(22, 0xC4) + Cmd({middle}) + Bytes(9, 0xC4) + Cmd({right, LF});
  };
  auto row = [](const std::string& item, const std::string& price) {
    return Cmd({0xB3}) + Text(item) + Cmd({0xB3}) + Text(price) + Cmd({0xB3, LF});
  };
  const Bytes barcode(kShopReceiptBarcode, kShopReceiptBarcode + std::string(kShopReceiptBarcode).size());
  const std::string qr = kShopReceiptQrText;
  return Cmd({FS, '(', 'A', 2, 0, '0', 0, ESC, '@', FS, '(', 'C', 2, 0, '0', 1, ESC, 'a', 1}) +
         GraphicsCommand(Cmd({'0', 'p', '0', 1, 1, '1'}) + Word(96) + Word(48) + LogoRaster(96, 48)) +
         GraphicsCommand(Cmd({'0', '2'})) + Cmd({FS, '&', GS, '!', 0x11}) + Encoded("TALVEN 商店", "GB18030") + lf +
         Cmd({GS, '!', 0}) + Text("Receipt 0042  2026-12-13 09:30") + lf + Cmd({ESC, 'a', 0, FS, '.', ESC, 't', 0}) +
         rule(0xDA, 0xC2, 0xBF) + row(" Paper roll 80mm  x 2 ", "    7.00 ") + rule(0xC3, 0xC5, 0xB4) +
         row(" Cutter blade     x 1 ", "    4.25 ") +
         rule(0xC0, 0xC1, 0xD9) + Cmd({FS, '&'}) + Encoded("合计：11.25元  谢谢光临", "GB18030") + lf +
         Cmd({ESC, 'a', 1, GS, 'H', 2, GS, 'h', 60, GS, 'w', 2}) + BarcodeCommand(73, Text("{B") + barcode) + lf +
         QrCodeCommands(Bytes(qr.begin(), qr.end()), 4, '1') + lf + Cmd({ESC, 'd', 3, GS, 'V', 66, 0});
}

Bytes Cmd(std::initializer_list<int> bytes) {
  Bytes out;
  for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes Encoded(std::string_view utf8, const char* encoding) {
  iconv_t cd = iconv_open(encoding, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("no converter to ") + encoding);
  std::string in(utf8);
  std::string out(in.size() * 4 + 16, '\0');
  char* inPos = in.data();
  std::size_t inLeft = in.size();
  char* outPos = out.data();
  std::size_t outLeft = out.size();
  const std::size_t result = iconv(cd, &inPos, &inLeft, &outPos, &outLeft);
  iconv_close(cd);
  if (result == static_cast<std::size_t>(-1)) throw std::runtime_error("cannot convert to " + std::string(encoding));
  out.resize(out.size() - outLeft);
  return Bytes(out.begin(), out.end());
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<TRenderCase> CommandCases() {
  const Bytes init = Cmd({ESC, '@'});
  const Bytes lf = Cmd({LF});
  std::vector<TRenderCase> cases;
  cases.push_back({"columns",
                   init + Text("Font A: 48 columns" + std::string(29, '.') + "8") + lf + Cmd({ESC, 'M', 1}) +
                       Text("Font B: 64 columns" + std::string(45, '.') + "4") + lf});
  cases.push_back({"wrap", init + Text("Fifty characters of Font A wrap after the 48th: 49") + lf});
  {
    Bytes job = init;
    for (int n = 0; n < 8; ++n) job = job + Cmd({GS, '!', n << 4}) + Text(std::string(1, static_cast<char>('A' + n)));
    job = job + lf;
    for (int n = 0; n < 8; ++n) job = job + Cmd({GS, '!', n}) + Text(std::string(1, static_cast<char>('a' + n)));
    cases.push_back({"gs_sizes", job + lf});
  }
  cases.push_back({"esc_bang_modes", init + Cmd({ESC, '!', 0x01}) + Text("Font B") + lf + Cmd({ESC, '!', 0x08}) +
                                         Text("Emphasized") + lf + Cmd({ESC, '!', 0x10}) + Text("Double height") + lf +
                                         Cmd({ESC, '!', 0x20}) + Text("Double width") + lf + Cmd({ESC, '!', 0x30}) +
                                         Text("Both") + lf + Cmd({ESC, '!', 0x80}) + Text("Underlined") + lf});
  cases.push_back({"alignment", init + Text("left") + lf + Cmd({ESC, 'a', 1}) + Text("centre ") + Cmd({GS, '!', 0x11}) +
                                    Text("2x") + lf + Cmd({GS, '!', 0, ESC, 'a', '2'}) + Text("right") + lf});
  cases.push_back({"emphasis_underline_reverse",
                   init + Cmd({ESC, 'E', 1}) + Text("bold") + Cmd({ESC, 'E', 0}) + Text(" ") + Cmd({ESC, '-', 1}) +
                       Text("one dot") + Cmd({ESC, '-', 0}) + Text(" ") + Cmd({ESC, '-', '2'}) + Text("two dots") +
                       Cmd({ESC, '-', 0}) + lf + Cmd({GS, 'B', 1}) + Text(" reverse ") + Cmd({GS, 'B', 0}) + lf});
  cases.push_back({"spacing_and_feeds", init + Cmd({ESC, '3', 40}) + Text("spacing 40") + lf + Cmd({ESC, '3', 10}) +
                                            Text("spacing 10: the line's height") + lf + Cmd({ESC, '2'}) +
                                            Text("default 30") + Cmd({ESC, 'J', 50}) + Text("after ESC J 50") +
                                            Cmd({ESC, 'd', 2}) + Text("after ESC d 2") + lf});
  {
    Bytes job = init;
    for (int mode : {0, 1, 2, int{'3'}}) job = job + Cmd({GS, 'v', '0', mode, 2, 0, 16, 0}) + Arrow();
    job = job + Cmd({ESC, 'a', 2, GS, 'v', '0', 0, 2, 0, 16, 0}) + Arrow();
    cases.push_back({"raster_scales", job});
  }
  cases.push_back({"column_images", init + Cmd({ESC, '3', 24}) + Cmd({ESC, '*', 0, 24, 0}) + Triangle(24, 8) +
                                        Cmd({ESC, '*', 1, 24, 0}) + Triangle(24, 8) + Cmd({ESC, '*', 32, 24, 0}) +
                                        Triangle(24, 24) + Cmd({ESC, '*', 33, 24, 0}) + Triangle(24, 24) + lf});
  cases.push_back({"chinese", init + Cmd({FS, '&'}) + Encoded("中文打印测试 ABC 12.50元", "GB18030") + lf +
                                  Cmd({FS, '!', 0x0C}) + Encoded("谢谢光临", "GB18030") + Cmd({FS, '!', 0}) + lf +
                                  Encoded("四字节：한글", "GB18030") + lf + Cmd({FS, '.'}) +
                                  Text("Chinese mode off: ") + Encoded("中", "GB18030") + lf});
  // The printer starts in the Chinese mode (the station's default factory code page):
  // single-byte pages need it off.
  cases.push_back({"code_pages", init + Cmd({FS, '.'}) + Cmd({ESC, 't', 16}) + Encoded("CP1252: € £ é ß", "CP1252") + lf +
                                     Cmd({ESC, 't', 7}) + Encoded("CP866: Привет", "CP866") + lf + Cmd({ESC, 't', 17}) +
                                     Encoded("CP1253: Ελλάδα", "CP1253") + lf + Cmd({ESC, 't', 0}) +
                                     Encoded("CP437: ╔═╗ ░▒▓ ½", "CP437") + lf + Cmd({ESC, 't', 15}) +
                                     Text("CP862, no glyph: ") + Encoded("א", "CP862") + lf});
  cases.push_back({"tabs_positions", init + Text("a") + Cmd({HT}) + Text("tab 8") + Cmd({HT}) + Text("tab 16") + lf +
                                         Cmd({ESC, 'D', 4, 20, 0}) + Cmd({HT}) + Text("col 4") + Cmd({HT}) +
                                         Text("col 20") + lf + Cmd({ESC, '$', 0x20, 0x01}) + Text("@288") +
                                         Cmd({ESC, '\\', 72, 0}) + Text("B") + Cmd({ESC, '\\', 0xD0, 0xFF}) +
                                         Text("A") + lf});
  cases.push_back({"margins", init + Cmd({GS, 'L', 96, 0, GS, 'W', 0x80, 0x01}) +
                                  Text("A print area 96 dots in and 384 dots wide wraps here.") + lf +
                                  Cmd({ESC, 'a', 1}) + Text("centred in it") + lf});
  cases.push_back({"cuts", init + Text("first") + lf + Cmd({GS, 'V', 0}) + Text("second, fed 40 dots") + lf +
                               Cmd({GS, 'V', 'A', 40}) + Text("third, no line feed") + Cmd({ESC, 'i'})});
  cases.push_back({"paper_58", init + Cmd({ESC, 'a', 1}) + Text("58 mm: 384 dots") + lf + Cmd({ESC, 'a', 0}) +
                                   Text("Font A gives 32 columns on this paper....") + lf,
                   384});

  // Barcodes of every kind, centred, their text below: bars 50 dots tall at 30 + 104 i.
  {
    const std::vector<std::pair<int, std::string>> barcodes = {
        {2, "590123412345"}, {67, "4006381333931"}, {65, "01234567890"}, {66, "0123456"}, {3, "1234567"},
        {69, "TALVEN-80"},   {70, "12345678"},      {71, "A40156B"},     {72, "CODE 93"}, {73, "{BReceipt 0042"}};
    Bytes job = init + Cmd({ESC, 'a', 1, GS, 'H', 2, GS, 'h', 50, GS, 'w', 2, LF});
    TRenderCase c{"barcodes", {}};
    for (std::size_t i = 0; i < barcodes.size(); ++i) {
      job = job + BarcodeCommand(barcodes[i].first, Text(barcodes[i].second)) + lf;
      c.Symbols.push_back({30 + 104 * static_cast<int>(i), 80 + 104 * static_cast<int>(i)});
    }
    c.Job = job;
    cases.push_back(c);
  }
  // The text's place and font, the alignment, text before a barcode on its line, and a
  // barcode wider than the paper (not printed).
  {
    const Bytes ean8 = BarcodeCommand(68, Text("1234567"));
    cases.push_back({"barcode_text",
                     init + Cmd({GS, 'w', 3, GS, 'h', 40, GS, 'H', 0}) + ean8 + lf + Cmd({GS, 'H', 1}) + ean8 + lf +
                         Cmd({GS, 'f', 1, GS, 'H', 3, ESC, 'a', 2}) + ean8 + lf +
                         Cmd({GS, 'f', '0', ESC, 'a', '1', GS, 'H', '2'}) + ean8 + lf +
                         Cmd({ESC, 'a', 0, GS, 'H', 0}) + Text("Item 1") + ean8 + lf + Cmd({GS, 'w', 6}) +
                         BarcodeCommand(73, Text("{B" + std::string(40, 'W'))) + Text("not printed, too wide") + lf,
                     576,
                     1,
                     {{0, 40}, {94, 134}, {181, 221}, {268, 308}, {393, 433}}});
  }
  {
    const Bytes qr = Text("https://example.com/r/0042");
    const Bytes pdf = Text("PDF417 on a receipt");
    const int qrBottom = 30 + 4 * QrRows(qr, '1');
    const int pdfTop = qrBottom + 30 + 30;
    cases.push_back({"qr_and_pdf417",
                     init + Cmd({ESC, 'a', 1}) + Text("QR code") + lf + QrCodeCommands(qr, 4, '1') + lf +
                         Text("PDF417") + lf + Pdf417Commands(pdf, 3, 2, 3) + lf,
                     576,
                     1,
                     {{30, qrBottom}, {pdfTop, pdfTop + 6 * Pdf417Rows(pdf, 3)}}});
  }
  // Images kept to print later: the print buffer's (raster and, with the long length
  // field, column data, scaled), NV and download graphics by key code, NV bit images,
  // the downloaded bit image.
  {
    const Bytes logo = LogoRaster(96, 48);
    const Bytes arrow = Arrow();
    const Bytes arrowColumns = RasterToColumns(arrow, 16, 16);
    const Bytes small = LogoRaster(16, 16);
    cases.push_back(
        {"stored_graphics",
         init + Cmd({ESC, 'a', 1}) + GraphicsCommand(Cmd({'0', 'p', '0', 1, 1, '1'}) + Word(96) + Word(48) + logo) +
             GraphicsCommand(Cmd({'0', '2'})) +
             GraphicsCommand(Cmd({'0', 'q', '0', 2, 2, '1'}) + Word(16) + Word(16) + arrowColumns, true) +
             GraphicsCommand(Cmd({'0', '2'})) + Cmd({ESC, 'a', 0}) +
             GraphicsCommand(Cmd({'0', 'C', '0', 'A', '1', 1}) + Word(64) + Word(32) + Cmd({'1'}) + LogoRaster(64, 32)) +
             GraphicsCommand(Cmd({'0', 'E', 'A', '1', 1, 1})) + GraphicsCommand(Cmd({'0', 'E', 'A', '1', 2, 2})) +
             GraphicsCommand(Cmd({'0', 'T', '0', 'D', '1', 1}) + Word(16) + Word(16) + Cmd({'1'}) + arrowColumns) +
             GraphicsCommand(Cmd({'0', 'U', 'D', '1', 1, 1})) +
             Cmd({FS, 'q', 2, 2, 0, 2, 0}) + RasterToColumns(small, 16, 16) + Cmd({1, 0, 1, 0}) + Bytes(8, 0xA5) +
             Cmd({FS, 'p', 1, 0, FS, 'p', 2, '3'}) + Cmd({GS, '*', 2, 1}) + RasterToColumns(Bytes(16, 0xF0), 16, 8) +
             Cmd({GS, '/', 0, GS, '/', '3', ESC, 'a', 2}) + GraphicsCommand(Cmd({'0', 'E', 'A', '1', 1, 1})) +
             GraphicsCommand(Cmd({'0', 'E', 'Z', 'Z', 1, 1})) + lf});
  }
  {
    Bytes job = init + Cmd({FS, '.'});
    for (int set = 0; set <= 16; ++set) job = job + Cmd({ESC, 'R', set}) + Text("#$@[\\]^`{|}~ ") + Text(std::to_string(set)) + lf;
    cases.push_back({"international_sets", job + Cmd({ESC, 'R', 0})});
  }
  // The code page's graphic characters (CP437) on lines 24 dots apart, so that frames
  // join from line to line; Font B; blocks and shades.
  {
    auto line = [](std::initializer_list<int> bytes) { return Cmd(bytes) + Cmd({LF}); };
    cases.push_back(
        {"graphic_characters",
         init + Cmd({FS, '.', ESC, 't', 0, ESC, '3', 24}) +
             line({0xDA, 0xC4, 0xC4, 0xC4, 0xC2, 0xC4, 0xC4, 0xC4, 0xBF, ' ', 0xC9, 0xCD, 0xCD, 0xCB, 0xCD, 0xCD, 0xBB,
                   ' ', 0xD5, 0xCD, 0xD1, 0xCD, 0xB8, ' ', 0xD6, 0xC4, 0xD2, 0xC4, 0xB7}) +
             line({0xB3, 'T', 'e', 'a', 0xB3, ' ', '2', ' ', 0xB3, ' ', 0xBA, 'a', 'b', 0xBA, 'c', 'd', 0xBA, ' ', 0xB3,
                   ' ', 0xB3, ' ', 0xB3, ' ', 0xBA, ' ', 0xBA, ' ', 0xBA}) +
             line({0xC3, 0xC4, 0xC4, 0xC4, 0xC5, 0xC4, 0xC4, 0xC4, 0xB4, ' ', 0xCC, 0xCD, 0xCD, 0xCE, 0xCD, 0xCD, 0xB9,
                   ' ', 0xC6, 0xCD, 0xD8, 0xCD, 0xB5, ' ', 0xC7, 0xC4, 0xD7, 0xC4, 0xB6}) +
             line({0xC0, 0xC4, 0xC4, 0xC4, 0xC1, 0xC4, 0xC4, 0xC4, 0xD9, ' ', 0xC8, 0xCD, 0xCD, 0xCA, 0xCD, 0xCD, 0xBC,
                   ' ', 0xD4, 0xCD, 0xCF, 0xCD, 0xBE, ' ', 0xD3, 0xC4, 0xD0, 0xC4, 0xBD}) +
             Cmd({ESC, 'M', 1}) + line({0xDA, 0xC4, 0xC4, 0xC4, 0xC4, 0xC2, 0xC4, 0xC4, 0xBF, ' ', 0xB0, 0xB1, 0xB2, 0xDB}) +
             Cmd({ESC, 'M', 0, ESC, '2'}) +
             line({0xB0, 0xB0, 0xB1, 0xB1, 0xB2, 0xB2, 0xDB, 0xDB, ' ', 0xDC, 0xDF, 0xDD, 0xDE, ' ', 0xFE, ' ', '-', 0xC4, '-'})});
  }
  // Commands whose parameters a printer takes and prints nothing of: the extended
  // commands of a receipt tool's header, a preset cut and a cut that feeds back, an unknown
  // command, questions this printer does not answer.
  {
    TRenderCase c{"parameters_taken",
                  Cmd({FS, '(', 'A', 2, 0, '0', 0, FS, '(', 'C', 2, 0, '0', 1, ESC, '(', 'A', 4, 0, '0', '1', 3, 9}) +
                      Text("Receipt one") + lf + Cmd({GS, 'V', 'a', 40}) + Text("after the preset cut") + lf +
                      Cmd({ESC, 'z'}) + Text("second line") + lf + Cmd({GS, 'V', 'g', 20}) + Text("Receipt three") + lf +
                      GraphicsCommand(Cmd({'0', '0'})) + Cmd({GS, '(', 'k', 3, 0, '1', 'R', '0'}) + Text("end") + lf,
                  576,
                  3,
                  {}};
    cases.push_back(c);
  }
  {
    const Bytes receipt = ShopReceipt();
    const Bytes barcode(kShopReceiptBarcode, kShopReceiptBarcode + std::string(kShopReceiptBarcode).size());
    const std::string qr = kShopReceiptQrText;
    // Logo 48, the shop's name 48, a line, the table's five, the total: then the bars.
    const int bars = 48 + 48 + 30 + 5 * 30 + 30;
    const int qrTop = bars + 60 + 24 + 30;
    cases.push_back({"shop_receipt", receipt, 576, 1,
                     {{bars, bars + 60}, {qrTop, qrTop + 4 * QrRows(Bytes(qr.begin(), qr.end()), '1')}}});
  }
  return cases;
}

}  // namespace talven::render_test
