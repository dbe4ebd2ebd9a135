#include <windows.h>

#include "common/ErrorText.h"
#include "common/Win32Error_win32.h"

namespace talven {

std::string ErrorText(const std::error_code& error) {
  // Codes of the system category are Win32 error codes; the generic category's come from
  // the C runtime, whose texts are English.
  if (error.category() != std::system_category()) return error.message();
  return TWin32Error{"", static_cast<std::uint32_t>(error.value())}.Message();
}

std::string ErrorText(const std::exception& error) {
  std::string text = error.what();
  const auto* system = dynamic_cast<const std::system_error*>(&error);
  if (system == nullptr || system->code().category() != std::system_category()) return text;
  // what() holds the code's ANSI text after the caller's words; only that part is replaced.
  const std::string ansi = system->code().message();
  const std::size_t at = ansi.empty() ? std::string::npos : text.rfind(ansi);
  if (at == std::string::npos) return text + " (" + ErrorText(system->code()) + ")";
  return text.replace(at, ansi.size(), ErrorText(system->code()));
}

}  // namespace talven
