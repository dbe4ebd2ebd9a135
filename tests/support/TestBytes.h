// Byte strings for tests: random payloads and streams holding them.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "common/MemoryStream.h"

namespace talven::test {

inline std::vector<std::uint8_t> RandomBytes(std::size_t size, unsigned seed = 7) {
  std::mt19937 generator(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
  return bytes;
}

// A stream holding `bytes`, positioned at its start.
inline TMemoryStream StreamOf(const std::vector<std::uint8_t>& bytes) {
  TMemoryStream stream;
  stream.Write(bytes.data(), bytes.size());
  stream.SetPosition(0);
  return stream;
}

}  // namespace talven::test
