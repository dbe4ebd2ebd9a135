#include <filesystem>
#include <system_error>

#include "app/Main.h"
#include "common/Utf8Path.h"

namespace talven {

std::filesystem::path ExecutableDirectory() {
  const std::filesystem::path exe = ExecutablePath();
  if (exe.empty()) {
    std::error_code ec;
    return std::filesystem::current_path(ec);
  }
  return exe.parent_path();
}

std::string ApplicationTitle() {
  const std::string stem = Utf8FromPath(ExecutablePath().stem());
  return stem.empty() ? "talven" : stem;
}

}  // namespace talven
