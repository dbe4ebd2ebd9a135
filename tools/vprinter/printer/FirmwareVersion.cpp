#include "tools/vprinter/printer/FirmwareVersion.h"

#include <array>
#include <cstdio>

namespace talven::vprinter {

namespace {

constexpr std::size_t kVersionField = 8;
constexpr std::size_t kVersionLength = 16;

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr auto kCrcTable = MakeCrcTable();

}  // namespace

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) crc = kCrcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::string FirmwareVersionOf(const std::uint8_t* file, std::size_t size) {
  if (size >= kVersionField + kVersionLength) {
    const std::uint8_t* field = file + kVersionField;
    std::size_t length = 0;
    while (length < kVersionLength && field[length] >= 0x20 && field[length] <= 0x7E) ++length;
    bool padded = true;
    for (std::size_t i = length; i < kVersionLength; ++i) padded = padded && field[i] == 0;
    if (length > 0 && field[0] != ' ' && padded) {
      return std::string(reinterpret_cast<const char*>(field), length);
    }
  }
  char text[16];
  std::snprintf(text, sizeof text, "CRC-%08X", static_cast<unsigned>(Crc32(file, size)));
  return text;
}

}  // namespace talven::vprinter
