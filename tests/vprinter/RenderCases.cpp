#include "tests/vprinter/RenderCases.h"

#include <iconv.h>

#include <stdexcept>
#include <string>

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

}  // namespace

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
  return cases;
}

}  // namespace talven::render_test
