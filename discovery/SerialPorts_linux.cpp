#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <system_error>

#include "discovery/SerialPorts_linux.h"

namespace talven {

namespace {

bool LessIgnoringCase(const TSerialPortName& a, const TSerialPortName& b) {
  return std::lexicographical_compare(
      a.Name.begin(), a.Name.end(), b.Name.begin(), b.Name.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) <
               std::tolower(static_cast<unsigned char>(y));
      });
}

// An 8250 slot with no UART behind it still shows up as ttySn; its `type` reads 0.
bool IsEmptyUartSlot(const std::filesystem::path& entry) {
  std::ifstream type(entry / "type");
  int value = -1;
  return type >> value && value == 0;
}

}  // namespace

void ListSerialPorts(std::vector<TSerialPortName>& list, const std::filesystem::path& sysClassTty,
                     const std::filesystem::path& devDirectory) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(sysClassTty, ec);
  if (ec) return;
  std::vector<TSerialPortName> found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path entry = it->path();
    std::error_code linkError;
    // Virtual terminals and pseudo-terminals have no `device`: they are not ports.
    if (!fs::exists(entry / "device", linkError)) continue;
    if (IsEmptyUartSlot(entry)) continue;
    const std::string name = entry.filename().string();
    found.push_back({name, (devDirectory / name).string()});
  }
  std::sort(found.begin(), found.end(), LessIgnoringCase);
  list = std::move(found);
}

void ListSerialPorts(std::vector<TSerialPortName>& list) {
  ListSerialPorts(list, "/sys/class/tty", "/dev");
}

}  // namespace talven
