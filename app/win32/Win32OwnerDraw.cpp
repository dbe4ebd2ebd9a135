#include "app/win32/Win32OwnerDraw.h"

#include <uxtheme.h>
#include <vsstyle.h>

#include <algorithm>
#include <string>

#include "app/win32/Win32Dpi.h"

namespace talven {

namespace {

// The status line's text starts this far from its left edge (at 96 DPI).
constexpr int kStatusIndent = 6;

}  // namespace

std::wstring WindowText(HWND window) {
  const int length = ::GetWindowTextLengthW(window);
  if (length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = ::GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(copied, 0)));
  return text;
}

void DrawPushButton(const DRAWITEMSTRUCT& item, std::optional<TColor> color, UINT dpi) {
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  const bool disabled = (item.itemState & ODS_DISABLED) != 0;
  const bool focused = (item.itemState & ODS_FOCUS) != 0 && (item.itemState & ODS_NOFOCUSRECT) == 0;
  RECT content = item.rcItem;
  if (HTHEME theme = OpenThemeForDpi(item.hwndItem, L"BUTTON", dpi)) {
    const int state = disabled ? PBS_DISABLED : pressed ? PBS_PRESSED : focused ? PBS_DEFAULTED : PBS_NORMAL;
    if (::IsThemeBackgroundPartiallyTransparent(theme, BP_PUSHBUTTON, state)) {
      RECT behind = item.rcItem;
      ::DrawThemeParentBackground(item.hwndItem, item.hDC, &behind);
    }
    ::DrawThemeBackground(theme, item.hDC, BP_PUSHBUTTON, state, &item.rcItem, nullptr);
    ::GetThemeBackgroundContentRect(theme, item.hDC, BP_PUSHBUTTON, state, &item.rcItem, &content);
    ::CloseThemeData(theme);
  } else {
    RECT frame = item.rcItem;
    ::DrawFrameControl(item.hDC, &frame, DFC_BUTTON,
                       DFCS_BUTTONPUSH | (pressed ? DFCS_PUSHED : 0U) | (disabled ? DFCS_INACTIVE : 0U));
    ::InflateRect(&content, -2, -2);
    if (pressed) ::OffsetRect(&content, 1, 1);
  }
  ::SetBkMode(item.hDC, TRANSPARENT);
  ::SetTextColor(item.hDC, disabled ? ::GetSysColor(COLOR_GRAYTEXT)
                                    : color ? ColorRef(*color) : ::GetSysColor(COLOR_WINDOWTEXT));
  const auto font = reinterpret_cast<HFONT>(::SendMessageW(item.hwndItem, WM_GETFONT, 0, 0));
  const HGDIOBJ old = ::SelectObject(item.hDC, font);
  std::wstring caption = WindowText(item.hwndItem);
  ::DrawTextW(item.hDC, caption.c_str(), static_cast<int>(caption.size()), &content,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  ::SelectObject(item.hDC, old);
  if (focused) {
    ::InflateRect(&content, -1, -1);
    ::DrawFocusRect(item.hDC, &content);
  }
}

void DrawStatusLine(const DRAWITEMSTRUCT& item, bool alarm, UINT dpi) {
  RECT rect = item.rcItem;
  ::FillRect(item.hDC, &rect, ::GetSysColorBrush(COLOR_BTNFACE));
  ::DrawEdge(item.hDC, &rect, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
  rect.left += ScaleForDpi(kStatusIndent, dpi);
  ::SetBkMode(item.hDC, TRANSPARENT);
  ::SetTextColor(item.hDC, alarm ? ColorRef(clRed) : ::GetSysColor(COLOR_WINDOWTEXT));
  const auto font = reinterpret_cast<HFONT>(::SendMessageW(item.hwndItem, WM_GETFONT, 0, 0));
  const HGDIOBJ old = ::SelectObject(item.hDC, font);
  std::wstring text = WindowText(item.hwndItem);
  ::DrawTextW(item.hDC, text.c_str(), static_cast<int>(text.size()), &rect,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  ::SelectObject(item.hDC, old);
}

}  // namespace talven
