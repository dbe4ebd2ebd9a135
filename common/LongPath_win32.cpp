#include "common/LongPath_win32.h"

#include <windows.h>

namespace talven {

std::wstring Win32LongPath(const std::filesystem::path& path) {
  const std::wstring& given = path.native();
  if (given.size() < MAX_PATH || given.starts_with(L"\\\\?\\") || given.starts_with(L"\\\\.\\")) return given;
  // The full path with '/' turned to '\' and "." and ".." resolved, which the "\\?\"
  // form no longer does.
  std::wstring full(given.size() + MAX_PATH, L'\0');
  DWORD length = ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length >= full.size()) {
    full.resize(length);
    length = ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (length == 0 || length >= full.size()) return given;
  full.resize(length);
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
  return L"\\\\?\\" + full;
}

}  // namespace talven
