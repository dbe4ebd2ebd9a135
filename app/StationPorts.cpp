#include "app/StationPorts.h"

#include <sstream>

#include "common/Utf8Path.h"

namespace talven {

std::vector<TSerialPortName> SerialPortsFromPaths(const std::string& paths) {
  std::vector<TSerialPortName> ports;
  std::istringstream list(paths);
  for (std::string path; std::getline(list, path, SerialPortPathSeparator());) {
    if (!path.empty()) ports.push_back({Utf8FromPath(PathFromUtf8(path).filename()), path});
  }
  return ports;
}

TListSerialPorts StationSerialPorts() {
  const std::optional<std::string> paths = SerialPortPathsVariable();
  if (!paths) return [](std::vector<TSerialPortName>& ports) { ListSerialPorts(ports); };
  return [list = SerialPortsFromPaths(*paths)](std::vector<TSerialPortName>& ports) { ports = list; };
}

}  // namespace talven
