// Serial port discovery: the ports the operating system publishes, opening nothing.
#pragma once

#include <string>
#include <vector>

namespace talven {

struct TSerialPortName {
  std::string Name;  // shown in the port list: short enough for its narrow column
  std::string Path;  // what the serial component opens
};

// Fills `list` with the machine's serial ports, sorted case-insensitively by name
// (so ttyS10 sorts before ttyS2 and COM10 before COM2, as names sort everywhere else in
// the window). Leaves `list` untouched when the system publishes no port table, or
// (Windows) when reading it fails part way. Opens no port.
// Linux: the ports of /sys/class/tty; Name is the device's name, Path its /dev path.
// Windows: the values of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM; Name and Path are both
// the port name ("COM3").
void ListSerialPorts(std::vector<TSerialPortName>& list);

}  // namespace talven
