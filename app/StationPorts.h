// The serial ports the station's programs offer: the machine's own, or, when
// TALVEN_SERIAL_PORTS names device paths (separated by ':'), exactly those, so that a
// demo or a test bench offers its virtual ports and never the machine's real ones. The
// window and talven-cli both list ports this way.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "discovery/SerialPorts.h"

namespace talven {

using TListSerialPorts = std::function<void(std::vector<TSerialPortName>&)>;

// Reads the environment when called, not when the list is taken.
TListSerialPorts StationSerialPorts();

// The list that `paths` (as in TALVEN_SERIAL_PORTS) names, each shown by its file name.
std::vector<TSerialPortName> SerialPortsFromPaths(const std::string& paths);

}  // namespace talven
