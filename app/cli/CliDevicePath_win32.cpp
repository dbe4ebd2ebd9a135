#include <windows.h>

#include <cctype>
#include <string_view>

#include "app/cli/CliDevicePath.h"
#include "common/WideText_win32.h"

namespace talven::cli {

namespace {

bool IsBareComName(std::string_view name) {
  if (name.size() < 4) return false;
  for (std::size_t i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return false;
  }
  for (const char c : name.substr(3)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

TDeviceCheck CheckDevicePath(const std::string& port) {
  constexpr std::string_view kDevicePrefix = "\\\\.\\";
  std::string_view device = port;
  if (device.starts_with(kDevicePrefix)) {
    device.remove_prefix(kDevicePrefix.size());
  } else if (!IsBareComName(device)) {
    return TDeviceCheck::NotADevicePath;
  }
  // The system's table of device names answers without opening the port, which another
  // program may hold.
  wchar_t target[1024];
  const std::wstring name = WideFromUtf8(device);
  if (device.empty() || ::QueryDosDeviceW(name.c_str(), target, static_cast<DWORD>(std::size(target))) == 0) {
    return TDeviceCheck::Missing;
  }
  return TDeviceCheck::Present;
}

}  // namespace talven::cli
