// Serial port discovery: the ports the operating system publishes, opening nothing.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace talven {

struct TSerialPortName {
  std::string Name;  // shown in the port list: short enough for its narrow column
  std::string Path;  // what the serial component opens
};

// Fills `list` with the machine's serial ports, sorted case-insensitively by name
// (so ttyS10 sorts before ttyS2, as names sort everywhere else in the window).
// Leaves `list` untouched when the system publishes no port table.
void ListSerialPorts(std::vector<TSerialPortName>& list);

// The same from a given system root, for tests.
void ListSerialPorts(std::vector<TSerialPortName>& list, const std::filesystem::path& sysClassTty,
                     const std::filesystem::path& devDirectory);

}  // namespace talven
