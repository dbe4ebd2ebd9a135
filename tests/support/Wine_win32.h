// Whether a Windows test runs under Wine, for the few tests that meet a documented Wine
// difference and skip there (and only there), saying which.
#pragma once

#include <windows.h>

namespace talven::test {

// Wine's ntdll exports wine_get_version; Windows' does not.
inline bool RunningUnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace talven::test

// Skips the current test under Wine, naming the difference.
#define TALVEN_SKIP_UNDER_WINE(why)                                  \
  do {                                                               \
    if (::talven::test::RunningUnderWine()) GTEST_SKIP() << (why);   \
  } while (false)
