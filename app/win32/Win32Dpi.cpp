#include "app/win32/Win32Dpi.h"

namespace talven {

namespace {

// The address of a user32 function, or null on a system that predates it.
template <typename Function>
Function User32(const char* name) {
  const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  const FARPROC address = user32 != nullptr ? ::GetProcAddress(user32, name) : nullptr;
  // Through a plain function pointer: FARPROC and Function differ in their signature.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

UINT SystemDpi() {
  const HDC screen = ::GetDC(nullptr);
  const int dpi = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen != nullptr) ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : kDesignDpi;
}

}  // namespace

UINT WindowDpi(HWND window) {
  using TGetDpiForWindow = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow = User32<TGetDpiForWindow>("GetDpiForWindow");
  if (getDpiForWindow != nullptr && window != nullptr) {
    if (const UINT dpi = getDpiForWindow(window); dpi > 0) return dpi;
  }
  return SystemDpi();
}

void AdjustWindowRectForDpi(RECT& rect, DWORD style, DWORD exStyle, UINT dpi) {
  using TAdjust = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const auto adjust = User32<TAdjust>("AdjustWindowRectExForDpi");
  if (adjust != nullptr && adjust(&rect, style, FALSE, exStyle, dpi)) return;
  ::AdjustWindowRectEx(&rect, style, FALSE, exStyle);
}

int SystemMetricForDpi(int index, UINT dpi) {
  using TMetric = int(WINAPI*)(int, UINT);
  static const auto metric = User32<TMetric>("GetSystemMetricsForDpi");
  if (metric != nullptr) return metric(index, dpi);
  return ::MulDiv(::GetSystemMetrics(index), static_cast<int>(dpi), static_cast<int>(SystemDpi()));
}

}  // namespace talven
