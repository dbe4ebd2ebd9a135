#include <filesystem>
#include <system_error>

#include "app/Main.h"

namespace talven {

std::filesystem::path ExecutablePath() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

}  // namespace talven
