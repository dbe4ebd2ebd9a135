#include <cstdlib>

#include "app/StationPorts.h"

namespace talven {

char SerialPortPathSeparator() { return ':'; }

std::optional<std::string> SerialPortPathsVariable() {
  const char* paths = std::getenv("TALVEN_SERIAL_PORTS");
  if (paths == nullptr) return std::nullopt;
  return std::string(paths);
}

}  // namespace talven
