// Paths to and from UTF-8 text. The system's texts are UTF-8 everywhere; a
// std::filesystem::path made from a plain std::string would read it in the ANSI code
// page on Windows and mangle every Chinese name, so text becomes a path only here.
//
// Thread contract: pure functions, any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace talven {

inline std::filesystem::path PathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

inline std::string Utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace talven
