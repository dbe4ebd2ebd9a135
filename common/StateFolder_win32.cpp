#include <cstdlib>

#include "common/StateFolder.h"

namespace talven {

std::filesystem::path UserStateFolder() {
  // The wide variable keeps a user name in any script intact.
  if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA"); local != nullptr && local[0] != L'\0') {
    return std::filesystem::path(local) / L"Talven";
  }
  return {};
}

}  // namespace talven
