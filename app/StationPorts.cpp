#include "app/StationPorts.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace talven {

std::vector<TSerialPortName> SerialPortsFromPaths(const std::string& paths) {
  std::vector<TSerialPortName> ports;
  std::istringstream list(paths);
  for (std::string path; std::getline(list, path, ':');) {
    if (!path.empty()) ports.push_back({std::filesystem::path(path).filename().string(), path});
  }
  return ports;
}

TListSerialPorts StationSerialPorts() {
  const char* paths = std::getenv("TALVEN_SERIAL_PORTS");
  if (paths == nullptr) return [](std::vector<TSerialPortName>& ports) { ListSerialPorts(ports); };
  return [list = SerialPortsFromPaths(paths)](std::vector<TSerialPortName>& ports) { ports = list; };
}

}  // namespace talven
