#include "tools/samples/SampleFiles.h"

#include <initializer_list>
#include <stdexcept>
#include <string_view>

namespace talven::samples {

namespace {

constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint8_t GS = 0x1D;
constexpr std::uint8_t LF = 0x0A;

void Put(std::vector<std::uint8_t>& out, std::initializer_list<std::uint8_t> bytes) {
  out.insert(out.end(), bytes);
}

void Line(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(LF);
}

}  // namespace

std::vector<std::uint8_t> ReceiptSample() {
  std::vector<std::uint8_t> out;
  // Room from the start: GCC 12 at -O3 otherwise sees the first insert write into the
  // empty vector and warns (-Wstringop-overflow), wrongly.
  out.reserve(512);
  Put(out, {ESC, '@'});
  Put(out, {ESC, 'a', 1});
  Put(out, {GS, '!', 0x11});
  Line(out, "TALVEN");
  Put(out, {GS, '!', 0x00});
  Put(out, {ESC, 'E', 1});
  Line(out, "PRINT TEST RECEIPT");
  Put(out, {ESC, 'E', 0});
  Put(out, {ESC, 'a', 0});
  Line(out, "--------------------------------");
  Line(out, "Paper roll 80mm      2 x  3.50");
  Line(out, "Cutter blade         1 x  4.25");
  Line(out, "Drawer cable         1 x  1.25");
  Line(out, "--------------------------------");
  Put(out, {ESC, '!', 0x30});
  Line(out, "TOTAL 12.50");
  Put(out, {ESC, '!', 0x00});
  Put(out, {ESC, 'd', 4});
  Put(out, {GS, 'V', 66, 0});
  return out;
}

std::vector<std::uint8_t> BlackBlockSample(const TBlackBlockShape& shape) {
  if (shape.WidthBytes == 0 || shape.WidthBytes > 0xFFFF || shape.Rows == 0 || shape.Rows > 0xFFFF ||
      shape.BlockBytes == 0 || shape.BlockRows == 0) {
    throw std::invalid_argument("black block raster: sizes must be 1 to 65535");
  }
  std::vector<std::uint8_t> out;
  // The raster and its commands in one allocation (which also keeps GCC 12 from the
  // false -Wstringop-overflow it gives for the first insert into an empty vector).
  out.reserve(2 + 8 + shape.Rows * shape.WidthBytes + 1 + 3 + 4);
  Put(out, {ESC, '@'});
  Put(out, {GS, 'v', '0', 0, static_cast<std::uint8_t>(shape.WidthBytes & 0xFF),
            static_cast<std::uint8_t>(shape.WidthBytes >> 8), static_cast<std::uint8_t>(shape.Rows & 0xFF),
            static_cast<std::uint8_t>(shape.Rows >> 8)});
  for (std::size_t row = 0; row < shape.Rows; ++row) {
    for (std::size_t column = 0; column < shape.WidthBytes; ++column) {
      const bool black = ((row / shape.BlockRows) + (column / shape.BlockBytes)) % 2 == 0;
      out.push_back(black ? 0xFF : 0x00);
    }
  }
  out.push_back(LF);
  Put(out, {ESC, 'd', 4});
  Put(out, {GS, 'V', 66, 0});
  return out;
}

}  // namespace talven::samples
