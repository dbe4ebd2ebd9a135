#include "common/Win32Error_win32.h"

#include <windows.h>

#include "common/WideText_win32.h"

namespace talven {

TWin32Error TWin32Error::Capture(const char* call) { return TWin32Error{call, ::GetLastError()}; }

std::string TWin32Error::Message() const {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, Code,
      0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length > 0 ? Utf8FromWide({buffer, length}) : std::string();
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "error " + std::to_string(Code) : text;
}

}  // namespace talven
