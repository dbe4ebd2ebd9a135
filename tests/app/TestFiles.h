// Small helpers for tests that need files on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/Main.h"
#include "tests/firmware/FirmwareFileMaker.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestBytes.h"

namespace talven::test {

// A firmware file that passes the checks: length field at offset 4, words summing to 0.
inline std::vector<std::uint8_t> ValidFirmware(std::size_t size) { return test_files::MakeFirmware(size); }

// The window's environment for a test: its files in `folder`, the given ports (none:
// the station's own are never touched), the station log in `folder`/state.
inline TFormEnvironment TestEnvironment(const std::filesystem::path& folder,
                                        std::function<void(std::vector<TSerialPortName>&)> ports = {},
                                        std::string title = "talven") {
  if (!ports) ports = [](std::vector<TSerialPortName>&) {};
  return {.ProgramDirectory = folder,
          .ListSerialPorts = std::move(ports),
          .ApplicationTitle = std::move(title),
          .StationLogFolder = folder / "state",
          .StationFolder = {},
          .Following = {},
          .ReadingTimes = {}};
}

inline std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace talven::test
