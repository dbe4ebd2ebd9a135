#include <filesystem>

#include "app/cli/CliDevicePath.h"

namespace talven::cli {

TDeviceCheck CheckDevicePath(const std::string& port) {
  namespace fs = std::filesystem;
  if (port.find('/') == std::string::npos) return TDeviceCheck::NotADevicePath;
  std::error_code ec;
  const fs::file_status status = fs::status(port, ec);
  if (!fs::exists(status)) return TDeviceCheck::Missing;
  return fs::is_character_file(status) ? TDeviceCheck::Present : TDeviceCheck::NotASerialPort;
}

}  // namespace talven::cli
