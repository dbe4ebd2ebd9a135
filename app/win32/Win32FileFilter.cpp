#include "app/win32/Win32FileFilter.h"

#include <vector>

#include "common/WideText_win32.h"

namespace talven {

std::wstring Win32FileFilter(std::string_view filter) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t bar = filter.find('|', start);
    parts.push_back(filter.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  std::wstring result;
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i + 1].empty()) continue;  // a pattern that matches nothing
    result += WideFromUtf8(parts[i]);
    result += L'\0';
    result += WideFromUtf8(parts[i + 1]);
    result += L'\0';
  }
  result += L'\0';
  return result;
}

}  // namespace talven
