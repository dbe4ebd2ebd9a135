// Builds firmware files for tests: varied filler, the length field, and one word
// chosen so that all complete words add up to 0.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace talven::test_files {

inline void PutLittleEndian32(std::vector<std::uint8_t>& bytes, std::size_t offset,
                              std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint32_t GetLittleEndian32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) value = value << 8 | bytes[offset + i];
  return value;
}

// A valid firmware file of `size` bytes; `size` must be at least 8.
inline std::vector<std::uint8_t> MakeFirmware(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = 0x12345678u;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  PutLittleEndian32(bytes, 4, static_cast<std::uint32_t>(size));
  PutLittleEndian32(bytes, 0, 0);
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 4 <= size; i += 4) sum += GetLittleEndian32(bytes, i);
  PutLittleEndian32(bytes, 0, 0u - sum);
  return bytes;
}

// A valid firmware file whose version field (the 16 bytes at offset 8) holds `version`,
// which the virtual printer reports once it has restarted with it; `size` at least 24.
inline std::vector<std::uint8_t> MakeFirmwareWithVersion(std::size_t size, const std::string& version) {
  std::vector<std::uint8_t> bytes = MakeFirmware(size);
  std::fill(bytes.begin() + 8, bytes.begin() + 24, 0);
  std::copy(version.begin(), version.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(version.size(), 16)),
            bytes.begin() + 8);
  PutLittleEndian32(bytes, 0, 0);
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 4 <= size; i += 4) sum += GetLittleEndian32(bytes, i);
  PutLittleEndian32(bytes, 0, 0u - sum);
  return bytes;
}

}  // namespace talven::test_files
