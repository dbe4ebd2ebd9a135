#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "common/OperatorName.h"

namespace talven {

std::string OperatorName() {
  // The account itself, not what the environment claims.
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(::geteuid());
}

}  // namespace talven
