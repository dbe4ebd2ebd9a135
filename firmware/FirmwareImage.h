// Firmware file checks and the download image: a six-byte header followed by the
// file unchanged. Pure functions over bytes and one file read; safe to call from any
// thread as long as each call has its own `image`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "common/MemoryStream.h"

namespace talven {

enum class TFirmwareCheck { Valid, TooShort, LengthMismatch, BadSum };

// Short English reason, e.g. "shorter than 256 bytes"; "valid" for Valid.
const char* Describe(TFirmwareCheck check);

// A file is valid when it holds at least 256 bytes, its little-endian length field at
// offset 4 equals `size`, and its complete little-endian 32-bit words add up to 0
// modulo 2^32. The one to three bytes after the last complete word are not summed.
TFirmwareCheck CheckFirmware(const std::uint8_t* data, std::size_t size);

// 1F 75 then `size` big-endian: the printer's frame is big-endian although the
// file's own length field is little-endian.
std::array<std::uint8_t, 6> DownloadHeader(std::uint32_t size);

// Reads the file at `path` and, when it is valid, replaces `image` with header + file,
// position 0. On any other outcome `image` is left exactly as it was, so a failed
// choice never leaves a half-built or empty image to be sent. A file whose size alone
// rules it out is refused without being read, one whose length field differs from its
// size after eight bytes. Throws EFileError when the file cannot be opened or read, is
// not a regular file (a directory, a FIFO, a device), or does not fit in memory.
TFirmwareCheck PrepareFirmwareImage(const std::filesystem::path& path, TMemoryStream& image);

}  // namespace talven
