// The serial ports the station's programs offer: the machine's own, or, when
// TALVEN_SERIAL_PORTS names device paths, exactly those, so that a demo or a test bench
// offers its virtual ports and never the machine's real ones. The paths are separated as
// PATH separates folders: by ':' on Linux, by ';' on Windows, where "C:\..." and
// "\\.\COM12" hold colons. The window and talven-cli both list ports this way.
//
// Thread contract: any thread; the environment is read when StationSerialPorts is called.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "discovery/SerialPorts.h"

namespace talven {

using TListSerialPorts = std::function<void(std::vector<TSerialPortName>&)>;

// Reads the environment when called, not when the list is taken.
TListSerialPorts StationSerialPorts();

// The list that `paths` (UTF-8, as in TALVEN_SERIAL_PORTS) names, each shown by its file
// name; empty entries are skipped.
std::vector<TSerialPortName> SerialPortsFromPaths(const std::string& paths);

// The platform's part, one file per platform: the separator, and the variable as UTF-8
// (on Windows read as wide text, so any name survives), or none when it is not set.
char SerialPortPathSeparator();
std::optional<std::string> SerialPortPathsVariable();

}  // namespace talven
