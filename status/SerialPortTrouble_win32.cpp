#include <windows.h>

#include "common/WideText_win32.h"
#include "common/Win32Error_win32.h"
#include "status/SerialPortTrouble.h"
#include "transport/serial/Win32SerialDevice.h"

namespace talven {

std::string SerialPortTrouble(const std::string& path) {
  const std::wstring name = WideFromUtf8(Win32PortPath(path));
  const HANDLE port =
      ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    const TWin32Error error = TWin32Error::Capture("CreateFileW");
    switch (error.Code) {
      // A COM port is opened exclusively: another program has it.
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION:
        return kPortHeldByAnother;
      default:
        return error.Message();
    }
  }
  ::CloseHandle(port);
  return "";
}

}  // namespace talven
