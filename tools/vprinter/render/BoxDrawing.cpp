#include "tools/vprinter/render/BoxDrawing.h"

#include <algorithm>
#include <cstdlib>

namespace talven::render {

namespace {

// Each box drawing character's arms, up, right, down, left: '0' none, '1' light,
// '2' heavy, '3' double. The dashed lines (U+2504 to U+250B, U+254C to U+254F), the arcs
// (as corners) and the diagonals are drawn apart.
const char* const kArms[0x80] = {
    "0101", "0202", "1010", "2020", "0101", "0202", "1010", "2020",  // 2500
    "0101", "0202", "1010", "2020", "0110", "0210", "0120", "0220",  // 2508
    "0011", "0012", "0021", "0022", "1100", "1200", "2100", "2200",  // 2510
    "1001", "1002", "2001", "2002", "1110", "1210", "2110", "1120",  // 2518
    "2120", "2210", "1220", "2220", "1011", "1012", "2011", "1021",  // 2520
    "2021", "2012", "1022", "2022", "0111", "0112", "0211", "0212",  // 2528
    "0121", "0122", "0221", "0222", "1101", "1102", "1201", "1202",  // 2530
    "2101", "2102", "2201", "2202", "1111", "1112", "1211", "1212",  // 2538
    "2111", "1121", "2121", "2112", "2211", "1122", "1221", "2212",  // 2540
    "1222", "2122", "2221", "2222", "0101", "0202", "1010", "2020",  // 2548
    "0303", "3030", "0310", "0130", "0330", "0013", "0031", "0033",  // 2550
    "1300", "3100", "3300", "1003", "3001", "3003", "1310", "3130",  // 2558
    "3330", "1013", "3031", "3033", "0313", "0131", "0333", "1303",  // 2560
    "3101", "3303", "1313", "3131", "3333", "0110", "0011", "1001",  // 2568
    "1100", "0000", "0000", "0000", "0001", "1000", "0100", "0010",  // 2570
    "0002", "2000", "0200", "0020", "0201", "1020", "0102", "2010",  // 2578
};

enum { kUp, kRight, kDown, kLeft };

class TCell {
 public:
  TCell(int width, int height, std::vector<std::uint8_t>& dots)
      : width_(width), height_(height), dots_(dots), light_(std::max(1, height / 12)) {}

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Light() const { return light_; }

  void Fill(int x0, int y0, int x1, int y1) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, width_);
    y1 = std::min(y1, height_);
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) dots_[static_cast<std::size_t>(y * width_ + x)] = 1;
    }
  }
  void Set(int x, int y) { Fill(x, y, x + 1, y + 1); }

 private:
  int width_;
  int height_;
  std::vector<std::uint8_t>& dots_;
  int light_;
};

// A band `thickness` wide centred on `centre`: its first coordinate.
int BandStart(int centre, int thickness) { return centre - thickness / 2; }

void DrawArms(TCell& cell, const char* arms, int dashes) {
  const int w = cell.Width();
  const int h = cell.Height();
  const int cx = w / 2;
  const int cy = h / 2;
  const int t = cell.Light();
  const int d = t;  // a double line's two strokes lie d either side of the centre
  int weight[4];
  for (int i = 0; i < 4; ++i) weight[i] = arms[i] - '0';
  auto thickness = [t](int arm) { return arm == 2 ? 2 * t : t; };
  auto isDouble = [&](int arm) { return weight[arm] == 3; };
  // How far a perpendicular single or heavy stroke reaches either side of the centre.
  const int vertical = std::max(weight[kUp] == 1 || weight[kUp] == 2 ? thickness(weight[kUp]) : 0,
                                weight[kDown] == 1 || weight[kDown] == 2 ? thickness(weight[kDown]) : 0);
  const int horizontal = std::max(weight[kLeft] == 1 || weight[kLeft] == 2 ? thickness(weight[kLeft]) : 0,
                                  weight[kRight] == 1 || weight[kRight] == 2 ? thickness(weight[kRight]) : 0);

  // The perpendicular stroke that a stroke of `arm` joins at the centre: its offset from
  // the centre towards `arm` (+d the inner stroke of a double line, -d the outer one) and
  // its thickness (0: none). `strokeSide` says which of a double arm's strokes: -1 the one
  // towards `sideA`, +1 towards `sideB`.
  struct TJoin {
    int Offset;
    int Thickness;
  };
  auto join = [&](int sideA, int sideB, int arm, int strokeSide) -> TJoin {
    const bool aDouble = isDouble(sideA);
    const bool bDouble = isDouble(sideB);
    if (isDouble(arm)) {
      if (strokeSide < 0 ? aDouble : bDouble) return {d, t};
      if (strokeSide < 0 ? bDouble : aDouble) return {-d, t};
    } else {
      if (aDouble && bDouble) return {d, t};
      if (aDouble || bDouble) return {-d, t};
    }
    return {0, (sideA == kUp || sideA == kDown) ? vertical : horizontal};
  };

  // Dashed lines: the cell's length in `dashes` dashes, each followed by a gap.
  auto dashed = [&](int length, auto fill) {
    for (int i = 0; i < dashes; ++i) {
      const int a = length * i / dashes;
      const int b = length * (i + 1) / dashes;
      fill(a, a + std::max(1, (b - a) * 2 / 3));
    }
  };

  for (int arm = 0; arm < 4; ++arm) {
    if (weight[arm] == 0) continue;
    const bool horizontalArm = arm == kLeft || arm == kRight;
    const bool forward = arm == kRight || arm == kDown;  // leaves the centre towards larger coordinates
    const int centre = horizontalArm ? cx : cy;
    const int across = horizontalArm ? cy : cx;
    const int length = horizontalArm ? w : h;
    const int strokes = isDouble(arm) ? 2 : 1;
    for (int s = 0; s < strokes; ++s) {
      const int side = strokes == 1 ? 0 : (s == 0 ? -1 : 1);
      const int stroke = isDouble(arm) ? t : thickness(weight[arm]);
      const int band = BandStart(across + side * d, stroke);
      auto fill = [&](int a, int b) {
        if (horizontalArm) {
          cell.Fill(a, band, b, band + stroke);
        } else {
          cell.Fill(band, a, band + stroke, b);
        }
      };
      if (dashes > 0) {
        dashed(length, fill);
        continue;
      }
      const TJoin j = horizontalArm ? join(kUp, kDown, arm, side) : join(kLeft, kRight, arm, side);
      if (forward) {
        fill(j.Thickness == 0 ? centre : BandStart(centre + j.Offset, j.Thickness), length);
      } else {
        fill(0, j.Thickness == 0 ? centre : BandStart(centre - j.Offset, j.Thickness) + j.Thickness);
      }
    }
  }
}

void DrawDiagonal(TCell& cell, bool rising) {
  const int w = cell.Width();
  const int h = cell.Height();
  for (int y = 0; y < h; ++y) {
    const int x = (y * w) / h;
    const int at = rising ? w - 1 - x : x;
    cell.Fill(at - cell.Light() / 2, y, at - cell.Light() / 2 + cell.Light(), y + 1);
  }
}

void DrawBlock(TCell& cell, char32_t c) {
  const int w = cell.Width();
  const int h = cell.Height();
  auto eighths = [](int size, int n) { return (size * n + 4) / 8; };
  const int code = static_cast<int>(c - 0x2580);
  if (code == 0) return cell.Fill(0, 0, w, h / 2);                                  // upper half
  if (code >= 1 && code <= 8) return cell.Fill(0, h - eighths(h, code), w, h);       // lower eighths
  if (code >= 9 && code <= 15) return cell.Fill(0, 0, eighths(w, 16 - code), h);     // left eighths
  if (code == 0x10) return cell.Fill(w / 2, 0, w, h);                               // right half
  if (code >= 0x11 && code <= 0x13) {
    // Shades: a quarter, half and three quarters of the dots.
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const bool set = code == 0x11   ? (x % 2 == 0 && y % 2 == 0)
                         : code == 0x12 ? (x + y) % 2 == 0
                                        : !(x % 2 == 1 && y % 2 == 1);
        if (set) cell.Set(x, y);
      }
    }
    return;
  }
  if (code == 0x14) return cell.Fill(0, 0, w, eighths(h, 1));          // upper eighth
  if (code == 0x15) return cell.Fill(w - eighths(w, 1), 0, w, h);      // right eighth
  // Quadrants: bits upper left, upper right, lower left, lower right.
  static const int kQuadrants[] = {0b0010, 0b0001, 0b1000, 0b1011, 0b1001, 0b1110, 0b1101, 0b0100, 0b0110, 0b0111};
  const int quadrants = kQuadrants[code - 0x16];
  if (quadrants & 0b1000) cell.Fill(0, 0, w / 2, h / 2);
  if (quadrants & 0b0100) cell.Fill(w / 2, 0, w, h / 2);
  if (quadrants & 0b0010) cell.Fill(0, h / 2, w / 2, h);
  if (quadrants & 0b0001) cell.Fill(w / 2, h / 2, w, h);
}

}  // namespace

bool IsBoxCharacter(char32_t c) { return c >= 0x2500 && c <= 0x259F; }

void DrawBoxCharacter(char32_t c, int width, int height, std::vector<std::uint8_t>& dots) {
  TCell cell(width, height, dots);
  if (c >= 0x2580) return DrawBlock(cell, c);
  if (c >= 0x2571 && c <= 0x2573) {
    if (c != 0x2572) DrawDiagonal(cell, true);
    if (c != 0x2571) DrawDiagonal(cell, false);
    return;
  }
  int dashes = 0;
  if (c >= 0x2504 && c <= 0x250B) dashes = c <= 0x2507 ? 3 : 4;
  if (c >= 0x254C && c <= 0x254F) dashes = 2;
  DrawArms(cell, kArms[c - 0x2500], dashes);
}

}  // namespace talven::render
