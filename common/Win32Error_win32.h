// A failed Win32 call, recorded at the call: its name and GetLastError taken right
// after it, before anything else can overwrite the thread's last error.
//
// Thread contract: Capture reads the calling thread's last error, so call it on the
// thread that made the failing call, first thing after it. The record itself is a value.
#pragma once

#include <cstdint>
#include <string>

namespace talven {

struct TWin32Error {
  const char* Call = "";
  std::uint32_t Code = 0;

  // The calling thread's last error, named after `call`.
  static TWin32Error Capture(const char* call);
  // The system's text for Code (UTF-8, no trailing line break), e.g. "The printer name
  // is invalid."; "error N" when the system has none.
  std::string Message() const;
};

}  // namespace talven
