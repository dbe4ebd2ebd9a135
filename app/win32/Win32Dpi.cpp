#include "app/win32/Win32Dpi.h"

#include <vsstyle.h>

namespace talven {

namespace {

// The address of a function of a loaded system DLL, or null on a system that predates it.
template <typename Function>
Function Export(const wchar_t* module, const char* name) {
  const HMODULE loaded = ::GetModuleHandleW(module);
  const FARPROC address = loaded != nullptr ? ::GetProcAddress(loaded, name) : nullptr;
  // Through a plain function pointer: FARPROC and Function differ in their signature.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

template <typename Function>
Function User32(const char* name) {
  return Export<Function>(L"user32.dll", name);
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

HTHEME OpenThemeForDpi(HWND window, const wchar_t* classes, UINT dpi) {
  using TOpenForDpi = HTHEME(WINAPI*)(HWND, LPCWSTR, UINT);
  // uxtheme is linked, so loaded: the lookup finds it without loading anything.
  static const auto openForDpi = Export<TOpenForDpi>(L"uxtheme.dll", "OpenThemeDataForDpi");
  if (openForDpi != nullptr) return openForDpi(window, classes, dpi);
  return ::OpenThemeData(window, classes);
}

SIZE CheckBoxSize(HWND window, UINT dpi) {
  if (HTHEME theme = OpenThemeForDpi(window, L"BUTTON", dpi)) {
    SIZE size{};
    const HRESULT got = ::GetThemePartSize(theme, nullptr, BP_CHECKBOX, CBS_UNCHECKEDNORMAL, nullptr, TS_DRAW, &size);
    ::CloseThemeData(theme);
    if (SUCCEEDED(got) && size.cx > 0 && size.cy > 0) return size;
  }
  const int box = SystemMetricForDpi(SM_CXMENUCHECK, dpi);
  return {box, box};
}

}  // namespace talven
