#include "firmware/FirmwareImage.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "common/Exception.h"

namespace talven {

namespace {

constexpr std::size_t kMinimumSize = 256;
constexpr std::size_t kLengthFieldOffset = 4;
constexpr std::size_t kHeaderSize = 6;

[[noreturn]] void ThrowFileError(const char* what, const std::filesystem::path& path,
                                 const std::string& reason) {
  throw EFileError(std::string(what) + " \"" + path.string() + "\". " + reason);
}

std::uint32_t LoadLittleEndian32(const std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
  }
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

const char* Describe(TFirmwareCheck check) {
  switch (check) {
    case TFirmwareCheck::Valid:
      return "valid";
    case TFirmwareCheck::TooShort:
      return "shorter than 256 bytes";
    case TFirmwareCheck::LengthMismatch:
      return "length field does not match the size";
    case TFirmwareCheck::BadSum:
      return "word sum is not zero";
  }
  return "unknown check result";
}

TFirmwareCheck CheckFirmware(const std::uint8_t* data, std::size_t size) {
  if (size < kMinimumSize) return TFirmwareCheck::TooShort;
  if (LoadLittleEndian32(data + kLengthFieldOffset) != size) {
    return TFirmwareCheck::LengthMismatch;
  }
  // Unsigned arithmetic wraps, which is exactly the modulo 2^32 of the sum. Four
  // independent sums let the compiler keep several additions in flight.
  const std::size_t words = size / 4;
  std::uint32_t lanes[4] = {0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 4 <= words; i += 4) {
    for (std::size_t k = 0; k < 4; ++k) lanes[k] += LoadLittleEndian32(data + 4 * (i + k));
  }
  for (; i < words; ++i) lanes[0] += LoadLittleEndian32(data + 4 * i);
  const std::uint32_t sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
  return sum == 0 ? TFirmwareCheck::Valid : TFirmwareCheck::BadSum;
}

std::array<std::uint8_t, 6> DownloadHeader(std::uint32_t size) {
  return {0x1F,
          0x75,
          static_cast<std::uint8_t>(size >> 24),
          static_cast<std::uint8_t>(size >> 16),
          static_cast<std::uint8_t>(size >> 8),
          static_cast<std::uint8_t>(size)};
}

TFirmwareCheck PrepareFirmwareImage(const std::filesystem::path& path, TMemoryStream& image) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) ThrowFileError("Cannot open file", path, ec.message());
  if (std::filesystem::is_directory(status)) {
    ThrowFileError("Cannot open file", path, std::generic_category().message(EISDIR));
  }
  // A pipe or a device has no size to judge before reading and may never end.
  if (!std::filesystem::is_regular_file(status)) {
    ThrowFileError("Cannot read file", path, "Not a regular file");
  }
  const std::uintmax_t fileSize = std::filesystem::file_size(path, ec);
  if (ec) ThrowFileError("Cannot read file", path, ec.message());
  if (fileSize < kMinimumSize) return TFirmwareCheck::TooShort;
  // The 32-bit length field can never equal a larger size; do not allocate for it.
  if (fileSize > std::numeric_limits<std::uint32_t>::max()) {
    return TFirmwareCheck::LengthMismatch;
  }

  std::ifstream file(path, std::ios::binary);
  if (!file) ThrowFileError("Cannot open file", path, std::strerror(errno));
  // The file goes straight to its final place after the header: no second copy.
  TMemoryStream built;
  built.SetSize(kHeaderSize + static_cast<std::size_t>(fileSize));
  file.read(reinterpret_cast<char*>(built.Memory() + kHeaderSize),
            static_cast<std::streamsize>(fileSize));
  if (file.bad()) ThrowFileError("Cannot read file", path, std::strerror(errno));
  // Fewer bytes than the size said: the file shrank meanwhile; judge what arrived.
  const auto done = static_cast<std::size_t>(file.gcount());
  built.SetSize(kHeaderSize + done);

  const TFirmwareCheck check = CheckFirmware(built.Memory() + kHeaderSize, done);
  if (check != TFirmwareCheck::Valid) return check;
  const auto header = DownloadHeader(static_cast<std::uint32_t>(done));
  std::memcpy(built.Memory(), header.data(), header.size());
  built.SetPosition(0);
  image = std::move(built);
  return TFirmwareCheck::Valid;
}

}  // namespace talven
