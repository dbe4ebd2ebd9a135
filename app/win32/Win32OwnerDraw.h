// What the window draws itself: push buttons, whose caption keeps the colour it is given
// (a themed push button ignores any), and the status line, whose look the unit strip below
// it shares. Both answer WM_DRAWITEM, in the system's visual style when one is active and
// in the classic look otherwise.
//
// Thread contract: the thread of the windows drawn, from their parent's WM_DRAWITEM.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "app/Form.h"

namespace talven {

// None: the system's window-text colour. The visual style's parts are drawn at `dpi`.
void DrawPushButton(const DRAWITEMSTRUCT& item, std::optional<TColor> color, UINT dpi);
// The status line or the unit strip: red text for an alarm; the text is indented by the
// design's 6 px at `dpi`.
void DrawStatusLine(const DRAWITEMSTRUCT& item, bool alarm, UINT dpi);

// A window's text, whole.
std::wstring WindowText(HWND window);

inline COLORREF ColorRef(TColor color) { return RGB(color.Red, color.Green, color.Blue); }

}  // namespace talven
