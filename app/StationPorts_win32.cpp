#include <windows.h>

#include "app/StationPorts.h"
#include "common/WideText_win32.h"

namespace talven {

char SerialPortPathSeparator() { return ';'; }

std::optional<std::string> SerialPortPathsVariable() {
  // The wide environment: the narrow one is the ANSI code page's, which loses any name
  // outside it.
  constexpr wchar_t kName[] = L"TALVEN_SERIAL_PORTS";
  ::SetLastError(ERROR_SUCCESS);
  const DWORD size = ::GetEnvironmentVariableW(kName, nullptr, 0);
  if (size == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring paths(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(kName, paths.data(), size);
  paths.resize(length < size ? length : 0);
  return Utf8FromWide(paths);
}

}  // namespace talven
