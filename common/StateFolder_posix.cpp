#include <cstdlib>

#include "common/StateFolder.h"

namespace talven {

std::filesystem::path UserStateFolder() {
  // An XDG variable that is not an absolute path is to be ignored.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
    return std::filesystem::path(state) / "talven";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return std::filesystem::path(home) / ".local" / "state" / "talven";
  }
  return {};
}

}  // namespace talven
