#include <windows.h>

#include <filesystem>
#include <string>

#include "app/Main.h"

namespace talven {

std::filesystem::path ExecutablePath() {
  // The wide call gives the whole path whatever the ANSI code page; MAX_PATH is not a
  // limit for it, so the buffer grows until the name fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace talven
