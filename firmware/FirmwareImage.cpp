#include "firmware/FirmwareImage.h"

#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "common/Exception.h"
#include "common/RegularFile.h"
#include "common/Utf8Path.h"

namespace talven {

namespace {

constexpr std::size_t kMinimumSize = 256;
constexpr std::size_t kLengthFieldOffset = 4;
constexpr std::size_t kHeaderSize = 6;

std::uint32_t LoadLittleEndian32(const std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
  }
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The outcome when the size alone decides it.
std::optional<TFirmwareCheck> CheckSize(std::uint64_t size) {
  if (size < kMinimumSize) return TFirmwareCheck::TooShort;
  // The 32-bit length field can never equal a larger size; do not allocate for it.
  if (size > std::numeric_limits<std::uint32_t>::max()) return TFirmwareCheck::LengthMismatch;
  return std::nullopt;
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
  // A size that rules the file out is judged from its entry, without opening it.
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) {
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec) {
      if (const auto check = CheckSize(size)) return *check;
    }
  }
  TRegularFile file(path);
  const std::uint64_t fileSize = file.Size();
  if (const auto check = CheckSize(fileSize)) return *check;

  // The length field decides before the rest is read: a file of gigabytes whose field
  // does not match costs eight bytes, not its size in memory and time.
  std::uint8_t head[kLengthFieldOffset + 4];
  if (file.Read(head, sizeof head) < sizeof head) return TFirmwareCheck::TooShort;
  if (LoadLittleEndian32(head + kLengthFieldOffset) != fileSize) return TFirmwareCheck::LengthMismatch;

  // The file goes straight to its final place after the header: no second copy.
  TMemoryStream built;
  try {
    built.SetSize(kHeaderSize + static_cast<std::size_t>(fileSize));
  } catch (const std::bad_alloc&) {
    throw EFileError("Cannot read file \"" + Utf8FromPath(path) + "\". Not enough memory for " +
                     std::to_string(fileSize) + " bytes");
  }
  std::uint8_t* body = built.Memory() + kHeaderSize;
  std::memcpy(body, head, sizeof head);
  // Fewer bytes than the size said: the file shrank meanwhile; judge what arrived.
  const std::size_t done =
      sizeof head + file.Read(body + sizeof head, static_cast<std::size_t>(fileSize) - sizeof head);
  built.SetSize(kHeaderSize + done);

  const TFirmwareCheck check = CheckFirmware(body, done);
  if (check != TFirmwareCheck::Valid) return check;
  const auto header = DownloadHeader(static_cast<std::uint32_t>(done));
  std::memcpy(built.Memory(), header.data(), header.size());
  built.SetPosition(0);
  image = std::move(built);
  return TFirmwareCheck::Valid;
}

}  // namespace talven
