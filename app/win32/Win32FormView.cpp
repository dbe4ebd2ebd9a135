#include "app/win32/Win32FormView.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <system_error>

#include "app/win32/Win32Dpi.h"
#include "app/win32/Win32FileFilter.h"
#include "app/win32/Win32OwnerDraw.h"
#include "common/WideText_win32.h"
#include "common/Win32Error_win32.h"

namespace talven {

namespace {

constexpr wchar_t kFormClass[] = L"TalvenForm";
constexpr wchar_t kPanelClass[] = L"TalvenPanel";
constexpr wchar_t kFontFace[] = L"Tahoma";
constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = WS_EX_CONTROLPARENT;
// A closed drop-down list is as high as the design says; the list it drops is this much
// taller (at 96 DPI), and scrolls beyond.
constexpr int kDroppedListHeight = 300;

[[noreturn]] void Throw(const TWin32Error& error) {
  throw std::system_error(static_cast<int>(error.Code), std::system_category(), error.Call);
}

HINSTANCE Instance() { return ::GetModuleHandleW(nullptr); }

HWND CreateChild(const wchar_t* windowClass, const std::wstring& text, DWORD style, DWORD exStyle, HWND parent,
                 int id, void* param = nullptr) {
  HWND child = ::CreateWindowExW(exStyle, windowClass, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
                                 parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), Instance(), param);
  if (child == nullptr) Throw(TWin32Error::Capture("CreateWindowExW"));
  return child;
}

}  // namespace

// ---- construction ----------------------------------------------------------------

TWin32FormView::TWin32FormView() {
  WNDCLASSEXW form{};
  form.cbSize = sizeof form;
  form.lpfnWndProc = &FormProc;
  form.hInstance = Instance();
  // IDC_ARROW is the narrow form's name without UNICODE: the same resource number.
  form.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  // The program's icon is resource 1; a program without one (a test) gets the default.
  form.hIcon = ::LoadIconW(Instance(), MAKEINTRESOURCEW(1));
  form.lpszClassName = kFormClass;
  WNDCLASSEXW panel = form;
  panel.lpfnWndProc = &PanelProc;
  panel.hIcon = nullptr;
  panel.lpszClassName = kPanelClass;
  // Registered once per process; a later view finds them registered.
  for (const WNDCLASSEXW* windowClass : {&form, &panel}) {
    if (::RegisterClassExW(windowClass) == 0) {
      const TWin32Error error = TWin32Error::Capture("RegisterClassExW");
      if (error.Code != ERROR_CLASS_ALREADY_EXISTS) Throw(error);
    }
  }

  const std::wstring caption = WideFromUtf8(kWindowCaption);
  // Placed on the primary monitor so that its DPI is the one the layout starts from;
  // Show() centres it there.
  window_ = ::CreateWindowExW(kFormExStyle, kFormClass, caption.c_str(), kFormStyle, 0, 0, kClientWidth,
                              kClientHeight, nullptr, nullptr, Instance(), this);
  if (window_ == nullptr) Throw(TWin32Error::Capture("CreateWindowExW"));
  dpi_ = WindowDpi(window_);
  try {
    CreateControls();
    LayoutControls();
    const SIZE size = WindowSizeFor(dpi_);
    ::SetWindowPos(window_, nullptr, 0, 0, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
    FitClientArea();
  } catch (...) {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
    throw;
  }
}

TWin32FormView::~TWin32FormView() {
  for (const TTimerSpec& timer : FormTimers()) StopTimer(timer.Id);
  // No message reaches the view while its windows are destroyed.
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  for (const TControlSpec& design : FormControls()) {
    HWND panel = design.Kind == TControlKind::Panel ? ControlWindow(design.Id) : nullptr;
    if (panel != nullptr) ::SetWindowLongPtrW(panel, GWLP_USERDATA, 0);
  }
  // Destroys every child; the fonts they used go after them.
  ::DestroyWindow(window_);
}

void TWin32FormView::CreateControls() {
  const auto designs = FormControls();
  controls_.resize(designs.size());
  for (const TControlSpec& design : designs) {
    HWND parent = design.Parent ? controls_[static_cast<std::size_t>(*design.Parent)].Window : window_;
    const int id = Win32ControlId(design.Id);
    const std::wstring caption = WideFromUtf8(design.Caption);
    HWND child = nullptr;
    switch (design.Kind) {
      case TControlKind::Panel:
        child = CreateChild(kPanelClass, L"", WS_CLIPSIBLINGS | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT, parent, id,
                            this);
        break;
      case TControlKind::Label:
        child = CreateChild(WC_STATICW, caption, SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0, parent, id);
        break;
      case TControlKind::ComboBox:
        // Pick only: a drop-down list has no edit field.
        child = CreateChild(WC_COMBOBOXW, L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_HASSTRINGS, 0,
                            parent, id);
        for (std::string_view item : design.Items) {
          ::SendMessageW(child, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(WideFromUtf8(item).c_str()));
          controls_[static_cast<std::size_t>(design.Id)].Values.emplace_back(item);
        }
        ::SendMessageW(child, CB_SETCURSEL, static_cast<WPARAM>(design.DefaultIndex), 0);
        break;
      case TControlKind::Button:
        // Drawn here: a themed push button ignores any caption colour it is given.
        child = CreateChild(WC_BUTTONW, caption, WS_TABSTOP | BS_OWNERDRAW, 0, parent, id);
        break;
      case TControlKind::CheckBox:
        child = CreateChild(WC_BUTTONW, caption, WS_TABSTOP | BS_AUTOCHECKBOX, 0, parent, id);
        ::SendMessageW(child, BM_SETCHECK, design.Checked ? BST_CHECKED : BST_UNCHECKED, 0);
        break;
      case TControlKind::Edit:
        child = CreateChild(WC_EDITW, caption, ES_AUTOHSCROLL | ES_LEFT, WS_EX_CLIENTEDGE, parent, id);
        break;
    }
    ::EnableWindow(child, design.Enabled ? TRUE : FALSE);
    TControl& control = controls_[static_cast<std::size_t>(design.Id)];
    control.Window = child;
    control.FontColor = design.FontColor;
  }
  status_ = CreateChild(WC_STATICW, L"", SS_OWNERDRAW | SS_NOPREFIX, 0, window_, kStatusLineId);
  unit_ = CreateChild(WC_STATICW, L"", SS_OWNERDRAW | SS_NOPREFIX, 0, window_, kUnitStripId);
}

// ---- layout ----------------------------------------------------------------------

HFONT TWin32FormView::Font(int pixels, bool bold) {
  auto& font = fonts_[{pixels, bold}];
  if (!font) {
    // Tahoma has no Chinese glyphs: the system's font linking supplies them, as it does
    // for every Tahoma text on a Windows station.
    font.Reset(::CreateFontW(-ScaleForDpi(pixels, dpi_), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                             DEFAULT_PITCH | FF_SWISS, kFontFace));
  }
  return static_cast<HFONT>(font.Get());
}

SIZE TWin32FormView::TextSize(HFONT font, const std::wstring& text) const {
  SIZE size{};
  const HDC dc = ::GetDC(window_);
  const HGDIOBJ old = ::SelectObject(dc, font);
  ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  ::SelectObject(dc, old);
  ::ReleaseDC(window_, dc);
  return size;
}

void TWin32FormView::FitComboHeight(HWND combo, int height) const {
  // A combo box's height is its selection field's height plus a frame that differs
  // between themes, so the field is corrected by what the box really measures. Counted
  // from the height last set: Wine reports back two pixels more than it was given.
  auto field = static_cast<int>(::SendMessageW(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
  for (int attempt = 0; attempt < 3; ++attempt) {
    RECT rect{};
    ::GetWindowRect(combo, &rect);
    const int difference = height - static_cast<int>(rect.bottom - rect.top);
    if (difference == 0 || field + difference < 1) return;
    field += difference;
    ::SendMessageW(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field);
  }
}

void TWin32FormView::LayoutControls() {
  // The controls move to the new fonts before the old ones are deleted.
  auto oldFonts = std::exchange(fonts_, {});
  const auto scale = [this](int pixels) { return ScaleForDpi(pixels, dpi_); };
  for (const TControlSpec& design : FormControls()) {
    HWND child = controls_[static_cast<std::size_t>(design.Id)].Window;
    const HFONT font = Font(design.FontPixels, design.Bold);
    ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    int width = scale(design.Width);
    int height = scale(design.Height);
    if (design.Width == 0 || design.Height == 0) {
      // Sized to the text, as the design says; a check box adds its box and a gap.
      const SIZE text = TextSize(font, WindowText(child));
      width = text.cx;
      height = text.cy;
      if (design.Kind == TControlKind::CheckBox) {
        const SIZE box = CheckBoxSize(child, dpi_);
        width += box.cx + scale(6);
        height = std::max<int>(height, box.cy);
      }
    }
    const bool combo = design.Kind == TControlKind::ComboBox;
    ::SetWindowPos(child, nullptr, scale(design.Left), scale(design.Top), width,
                   combo ? height + scale(kDroppedListHeight) : height, SWP_NOZORDER | SWP_NOACTIVATE);
    if (combo) FitComboHeight(child, height);
  }
  // The two strips under the panels, each ending before the control at its right end.
  const auto strip = [&](HWND window, int top, int height) {
    ::SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(Font(kStatusFontPixels, false)), FALSE);
    ::SetWindowPos(window, nullptr, 0, scale(top), scale(kClientWidth - kStatusButtonWidth), scale(height),
                   SWP_NOZORDER | SWP_NOACTIVATE);
  };
  strip(status_, kClientHeight, kStatusBarHeight);
  strip(unit_, kClientHeight + kStatusBarHeight, kUnitStripHeight);

  // Fonts changed without a redraw, and a control that kept its place is not drawn
  // again by the system: all of them are.
  ::RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
}

SIZE TWin32FormView::WindowSizeFor(UINT dpi) const {
  RECT frame{0, 0, ScaleForDpi(kClientWidth, dpi), ScaleForDpi(kWindowClientHeight, dpi)};
  AdjustWindowRectForDpi(frame, kFormStyle, kFormExStyle, dpi);
  return {frame.right - frame.left, frame.bottom - frame.top};
}

void TWin32FormView::FitClientArea() {
  // The frame really drawn may differ from the metrics of the DPI (Wine draws it at the
  // system's whatever the window's DPI): the client area is what must come out right.
  const int width = ScaleForDpi(kClientWidth, dpi_);
  const int height = ScaleForDpi(kWindowClientHeight, dpi_);
  RECT client{};
  RECT frame{};
  ::GetClientRect(window_, &client);
  ::GetWindowRect(window_, &frame);
  if (client.right == width && client.bottom == height) return;
  ::SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left + width - client.right,
                 frame.bottom - frame.top + height - client.bottom, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
}

void TWin32FormView::Connect(THandlers handlers) { handlers_ = std::move(handlers); }

void TWin32FormView::Show() {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ::GetMonitorInfoW(::MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor);
  RECT frame{};
  ::GetWindowRect(window_, &frame);
  const RECT& work = monitor.rcWork;
  const LONG width = frame.right - frame.left;
  const LONG height = frame.bottom - frame.top;
  ::SetWindowPos(window_, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
  ::ShowWindow(window_, SW_SHOW);
  ::UpdateWindow(window_);
}

// ---- messages ----------------------------------------------------------------------

std::optional<TControlId> TWin32FormView::ControlOf(HWND window) const {
  const int index = ::GetDlgCtrlID(window) - kFirstControlId;
  if (index < 0 || static_cast<std::size_t>(index) >= controls_.size()) return std::nullopt;
  if (controls_[static_cast<std::size_t>(index)].Window != window) return std::nullopt;
  return static_cast<TControlId>(index);
}

std::optional<LRESULT> TWin32FormView::ControlMessage(HWND parent, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND: {
      const std::optional<TControlId> id = ControlOf(reinterpret_cast<HWND>(lParam));
      // An owner-drawn button reports a second click within the double-click time as a
      // double click: to the operator it is one more click.
      const WORD code = HIWORD(wParam);
      if (id && (code == BN_CLICKED || code == BN_DOUBLECLICKED) && Control(*id).Kind == TControlKind::Button) {
        if (handlers_.Click) handlers_.Click(*id);
        return 0;
      }
      return std::nullopt;
    }
    case WM_CTLCOLORSTATIC: {
      const std::optional<TControlId> id = ControlOf(reinterpret_cast<HWND>(lParam));
      if (!id) return std::nullopt;
      const TControlKind kind = Control(*id).Kind;
      if (kind != TControlKind::Label && kind != TControlKind::CheckBox) return std::nullopt;
      const auto dc = reinterpret_cast<HDC>(wParam);
      const std::optional<TColor> color = FontColor(*id);
      ::SetTextColor(dc, color ? ColorRef(*color) : ::GetSysColor(COLOR_WINDOWTEXT));
      ::SetBkMode(dc, TRANSPARENT);
      return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_DRAWITEM: {
      const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (const std::optional<TControlId> id = ControlOf(item.hwndItem); id && item.CtlType == ODT_BUTTON) {
        DrawPushButton(item, FontColor(*id), dpi_);
        return TRUE;
      }
      if (item.CtlType == ODT_STATIC && (item.hwndItem == status_ || item.hwndItem == unit_)) {
        DrawStatusLine(item, item.hwndItem == status_ ? statusAlarm_ : unitAlarm_, dpi_);
        return TRUE;
      }
      return std::nullopt;
    }
    default:
      (void)parent;
      return std::nullopt;
  }
}

LRESULT TWin32FormView::FormMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (auto handled = ControlMessage(window_, message, wParam, lParam)) return *handled;
  switch (message) {
    case WM_TIMER:
      for (const TTimerSpec& timer : FormTimers()) {
        if (wParam == static_cast<WPARAM>(timer.Id) + 1 && timerRunning_[static_cast<std::size_t>(timer.Id)]) {
          if (handlers_.Tick) handlers_.Tick(timer.Id);
        }
      }
      return 0;
    case WM_CLOSE:
      // Closed, not destroyed: the owner decides what follows, and the view still
      // answers its calls until it goes.
      if (handlers_.Close) handlers_.Close();
      ::ShowWindow(window_, SW_HIDE);
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wParam != FALSE && handlers_.EndSession) handlers_.EndSession();
      return 0;
    case kGetDpiScaledSizeMessage: {
      // Asked before a move to a monitor of another scale: the size there, from which
      // the system makes the rectangle that WM_DPICHANGED suggests.
      *reinterpret_cast<SIZE*>(lParam) = WindowSizeFor(LOWORD(wParam));
      return TRUE;
    }
    case kDpiChangedMessage: {
      dpi_ = HIWORD(wParam);
      LayoutControls();
      // Position and size in one go: a resize where the window stands could put most of
      // it on the monitor it came from, which would send it back.
      const auto& suggested = *reinterpret_cast<const RECT*>(lParam);
      ::SetWindowPos(window_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                     suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
      FitClientArea();
      return 0;
    }
    default:
      return ::DefWindowProcW(window_, message, wParam, lParam);
  }
}

LRESULT CALLBACK TWin32FormView::FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* view = static_cast<TWin32FormView*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view));
    view->window_ = window;
  }
  auto* view = reinterpret_cast<TWin32FormView*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (view == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  return view->FormMessage(message, wParam, lParam);
}

LRESULT CALLBACK TWin32FormView::PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* view = static_cast<TWin32FormView*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view));
  }
  auto* view = reinterpret_cast<TWin32FormView*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (view != nullptr) {
    if (auto handled = view->ControlMessage(window, message, wParam, lParam)) return *handled;
  }
  if (message == WM_PAINT) {
    // The single-line border, drawn inside the panel so that the controls' positions
    // count from its outer corner, as in the design.
    PAINTSTRUCT paint;
    const HDC dc = ::BeginPaint(window, &paint);
    RECT rect{};
    ::GetClientRect(window, &rect);
    ::FrameRect(dc, &rect, ::GetSysColorBrush(COLOR_WINDOWFRAME));
    ::EndPaint(window, &paint);
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

// ---- controls ----------------------------------------------------------------------

HWND TWin32FormView::ControlWindow(TControlId control) const {
  return controls_[static_cast<std::size_t>(control)].Window;
}
HWND TWin32FormView::List(TControlId list) const { return ControlWindow(list); }

std::optional<TColor> TWin32FormView::FontColor(TControlId control) const {
  return controls_[static_cast<std::size_t>(control)].FontColor;
}

void TWin32FormView::Clear(TControlId list) {
  ::SendMessageW(List(list), CB_RESETCONTENT, 0, 0);
  controls_[static_cast<std::size_t>(list)].Values.clear();
}

void TWin32FormView::Append(TControlId list, const std::string& text, const std::string& value) {
  // CB_ADDSTRING keeps the selection as it was, as a drop-down list does.
  const LRESULT index = ::SendMessageW(List(list), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(WideFromUtf8(text).c_str()));
  if (index < 0) return;  // out of memory: the list stays as it was
  auto& values = controls_[static_cast<std::size_t>(list)].Values;
  values.insert(values.begin() + std::min<std::ptrdiff_t>(index, static_cast<std::ptrdiff_t>(values.size())), value);
}

int TWin32FormView::Count(TControlId list) const {
  return static_cast<int>(std::max<LRESULT>(::SendMessageW(List(list), CB_GETCOUNT, 0, 0), 0));
}

int TWin32FormView::ItemIndex(TControlId list) const {
  const LRESULT index = ::SendMessageW(List(list), CB_GETCURSEL, 0, 0);
  return index == CB_ERR ? -1 : static_cast<int>(index);
}

void TWin32FormView::SetItemIndex(TControlId list, int index) {
  ::SendMessageW(List(list), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

std::string TWin32FormView::ItemValue(TControlId list, int index) const {
  const auto& values = controls_[static_cast<std::size_t>(list)].Values;
  if (index < 0 || static_cast<std::size_t>(index) >= values.size()) return {};
  return values[static_cast<std::size_t>(index)];
}

std::string TWin32FormView::Text(TControlId control) const {
  HWND window = ControlWindow(control);
  if (Control(control).Kind == TControlKind::ComboBox) {
    const int index = ItemIndex(control);
    if (index < 0) return {};
    const LRESULT length = ::SendMessageW(window, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length <= 0) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT copied =
        ::SendMessageW(window, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(std::max<LRESULT>(copied, 0)));
    return Utf8FromWide(text);
  }
  return Utf8FromWide(WindowText(window));
}

void TWin32FormView::SetText(TControlId control, const std::string& text) {
  HWND window = ControlWindow(control);
  ::SetWindowTextW(window, WideFromUtf8(text).c_str());
  if (Control(control).Kind == TControlKind::Edit) ::SendMessageW(window, EM_SETSEL, 0, 0);
  ::InvalidateRect(window, nullptr, TRUE);
}

bool TWin32FormView::Checked(TControlId checkBox) const {
  return Control(checkBox).Kind == TControlKind::CheckBox &&
         ::SendMessageW(ControlWindow(checkBox), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

bool TWin32FormView::Enabled(TControlId control) const { return ::IsWindowEnabled(ControlWindow(control)) != FALSE; }

void TWin32FormView::SetEnabled(TControlId control, bool enabled) {
  ::EnableWindow(ControlWindow(control), enabled ? TRUE : FALSE);
}

void TWin32FormView::SetFontColor(TControlId control, TColor color) {
  controls_[static_cast<std::size_t>(control)].FontColor = color;
  ::InvalidateRect(ControlWindow(control), nullptr, TRUE);
}

// ---- timers ------------------------------------------------------------------------

void TWin32FormView::StartTimer(TTimerId timer) {
  for (const TTimerSpec& design : FormTimers()) {
    if (design.Id != timer) continue;
    const UINT_PTR event = static_cast<UINT_PTR>(timer) + 1;
    if (::SetTimer(window_, event, static_cast<UINT>(design.IntervalMs), nullptr) != 0) {
      timerRunning_[static_cast<std::size_t>(timer)] = true;
    }
  }
}

void TWin32FormView::StopTimer(TTimerId timer) {
  // Also takes a tick that is already queued.
  ::KillTimer(window_, static_cast<UINT_PTR>(timer) + 1);
  timerRunning_[static_cast<std::size_t>(timer)] = false;
}

bool TWin32FormView::TimerRunning(TTimerId timer) const { return timerRunning_[static_cast<std::size_t>(timer)]; }

// ---- boxes and the dialog ----------------------------------------------------------

void TWin32FormView::ShowMessage(const std::string& caption, const std::string& text) {
  ::MessageBoxW(window_, WideFromUtf8(text).c_str(), WideFromUtf8(caption).c_str(), MB_OK);
}

void TWin32FormView::ShowError(const std::string& caption, const std::string& text) {
  ::MessageBoxW(window_, WideFromUtf8(text).c_str(), WideFromUtf8(caption).c_str(), MB_OK | MB_ICONERROR);
}

bool TWin32FormView::AskQuestion(const std::string& caption, const std::string& text) {
  return ::MessageBoxW(window_, WideFromUtf8(text).c_str(), WideFromUtf8(caption).c_str(),
                       MB_OKCANCEL | MB_ICONQUESTION) == IDOK;
}

std::optional<std::string> TWin32FormView::ChooseFile(const std::string& filter) {
  const std::wstring filters = Win32FileFilter(filter);
  // Long paths are allowed: the buffer is the largest path the wide calls take.
  std::wstring file(32768, L'\0');
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = window_;
  dialog.lpstrFilter = filters.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  // A dialog that fails to open (CommDlgExtendedError) leaves the field as a cancel does.
  if (!::GetOpenFileNameW(&dialog)) return std::nullopt;
  file.resize(file.find(L'\0'));
  return Utf8FromWide(file);
}

void TWin32FormView::ShowStatus(const std::string& text, bool alarm) {
  statusAlarm_ = alarm;
  ::SetWindowTextW(status_, WideFromUtf8(text).c_str());
  ::InvalidateRect(status_, nullptr, TRUE);
}

void TWin32FormView::ShowUnit(const std::string& text, bool alarm) {
  unitAlarm_ = alarm;
  ::SetWindowTextW(unit_, WideFromUtf8(text).c_str());
  ::InvalidateRect(unit_, nullptr, TRUE);
}

void TWin32FormView::Sleep(std::chrono::milliseconds duration) {
  ::Sleep(static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(duration.count(), 0, INFINITE - 1)));
}

}  // namespace talven
