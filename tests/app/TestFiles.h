// Small helpers for tests that need files on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/firmware/FirmwareFileMaker.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestBytes.h"

namespace talven::test {

// A firmware file that passes the checks: length field at offset 4, words summing to 0.
inline std::vector<std::uint8_t> ValidFirmware(std::size_t size) { return test_files::MakeFirmware(size); }

inline std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace talven::test
