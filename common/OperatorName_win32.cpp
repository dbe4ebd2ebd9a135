#include <windows.h>

#include "common/OperatorName.h"
#include "common/WideText_win32.h"

namespace talven {

std::string OperatorName() {
  wchar_t name[257];
  DWORD size = static_cast<DWORD>(std::size(name));
  if (!::GetUserNameW(name, &size) || size == 0) return {};
  return Utf8FromWide(std::wstring(name, size - 1));
}

}  // namespace talven
