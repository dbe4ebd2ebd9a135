// SHA-256 of byte sequences, for the station log: it names the exact test file or
// firmware that went to a printer. Pure functions; safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace talven {

class TSha256 {
 public:
  TSha256();
  void Update(std::span<const std::uint8_t> bytes);
  std::array<std::uint8_t, 32> Finish();

 private:
  void Block(const std::uint8_t* block);
  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;
};

// Lower-case hex, 64 characters.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace talven
