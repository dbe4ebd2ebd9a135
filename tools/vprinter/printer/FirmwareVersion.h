// The firmware version a downloaded firmware file gives the printer. Pure; any thread.
//
// A firmware file's first eight bytes are its check word and its length field; the 16
// bytes after them are its version field. When that field holds printable ASCII (at
// least one character, no leading blank) followed only by 00 bytes up to its end, that
// text is the version. Otherwise (a file with no version field, or too short for one)
// the version is "CRC-" and the file's CRC-32 (the one of zip and PNG) as eight upper-case
// hex digits, so that every different file still reports a different version.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace talven::vprinter {

std::string FirmwareVersionOf(const std::uint8_t* file, std::size_t size);

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);

}  // namespace talven::vprinter
