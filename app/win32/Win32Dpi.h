// The DPI of a window and the metrics that depend on it. The per-monitor calls exist from
// Windows 10 on; on an older system they are missing from user32 and uxtheme, and the
// system DPI (one for every monitor) stands in, which is what such a system scales by.
//
// Thread contract: any thread; a window's DPI is read on whatever thread asks.
#pragma once

#include <windows.h>
#include <uxtheme.h>

namespace talven {

inline constexpr UINT kDesignDpi = 96;  // the form's pixels are pixels at 96 DPI
inline constexpr UINT kDpiChangedMessage = 0x02E0;  // WM_DPICHANGED
inline constexpr UINT kGetDpiScaledSizeMessage = 0x02E4;  // WM_GETDPISCALEDSIZE

// A design length in pixels at `dpi`, rounded to the nearest pixel.
inline int ScaleForDpi(int pixels, UINT dpi) { return ::MulDiv(pixels, static_cast<int>(dpi), kDesignDpi); }

UINT WindowDpi(HWND window);
// The window rectangle for a client rectangle, with the frame metrics of `dpi`.
void AdjustWindowRectForDpi(RECT& rect, DWORD style, DWORD exStyle, UINT dpi);
int SystemMetricForDpi(int index, UINT dpi);
// The visual style's parts drawn at `dpi` (OpenThemeDataForDpi), or at the system's where
// that call is missing; null when no style is active. Close with CloseThemeData.
HTHEME OpenThemeForDpi(HWND window, const wchar_t* classes, UINT dpi);
// A check box's box at `dpi`: the visual style's part, else the classic metric.
SIZE CheckBoxSize(HWND window, UINT dpi);

}  // namespace talven
