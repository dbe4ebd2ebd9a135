// The window on native Win32 controls, built from the form description. Clicks and
// timer ticks are routed to the handlers given by Connect; message boxes are the
// system's, the file dialog is GetOpenFileNameW, the timers are SetTimer timers.
//
// The design is in pixels at 96 DPI. The program is per-monitor DPI aware, so every
// position, size and font is scaled by the window's own DPI and laid out again when the
// window moves to a monitor of another scale: sharp at 150% rather than stretched.
//
// Every text crosses to Win32 as UTF-16 at the call; the view takes and gives UTF-8.
//
// Thread contract: the thread that constructs the view owns it and must run its message
// loop; every call belongs to that thread. Handlers run on it from the loop, from a
// message box's or dialog's own loop included (timer ticks go on while a box waits).
#pragma once

#include <windows.h>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/FormView.h"
#include "common/UniqueHandle_win32.h"

namespace talven {

// Each control's Win32 identifier (GetDlgCtrlID): fixed, so that a tool outside the
// program can find a control by its name in the form description.
inline constexpr int kFirstControlId = 100;
inline constexpr int kStatusLineId = 99;
inline constexpr int kUnitStripId = 98;
constexpr int Win32ControlId(TControlId control) { return kFirstControlId + static_cast<int>(control); }

namespace win32_detail {
struct TGdiObjectTraits {
  using Handle = HGDIOBJ;
  static Handle None() { return nullptr; }
  static void Close(Handle h) { ::DeleteObject(h); }
};
}  // namespace win32_detail
using TUniqueGdiObject = TUniqueResource<win32_detail::TGdiObjectTraits>;

class TWin32FormView : public TFormView {
 public:
  // Throws std::system_error naming the call when a window cannot be created (no
  // display, for instance).
  TWin32FormView();
  ~TWin32FormView() override;
  TWin32FormView(const TWin32FormView&) = delete;
  TWin32FormView& operator=(const TWin32FormView&) = delete;

  struct THandlers {
    std::function<void(TControlId)> Click;
    std::function<void(TTimerId)> Tick;
    std::function<void()> Close;  // the operator closes the window; it is hidden after
    // The session ends (sign-out, shut-down), from WM_ENDSESSION: whatever must happen
    // before the program ends happens in it, as Windows may end the process once it
    // returns. The session's end is never refused.
    std::function<void()> EndSession;
  };
  void Connect(THandlers handlers);
  // Centred on the work area of its monitor.
  void Show();

  HWND Window() const { return window_; }
  HWND ControlWindow(TControlId control) const;
  HWND StatusLine() const { return status_; }
  HWND UnitStrip() const { return unit_; }
  UINT Dpi() const { return dpi_; }
  // The colour a caption was given; none: the system's window-text colour.
  std::optional<TColor> FontColor(TControlId control) const;
  bool StatusAlarm() const { return statusAlarm_; }
  bool UnitAlarm() const { return unitAlarm_; }

  void Clear(TControlId list) override;
  void Append(TControlId list, const std::string& text, const std::string& value) override;
  int Count(TControlId list) const override;
  int ItemIndex(TControlId list) const override;
  void SetItemIndex(TControlId list, int index) override;
  std::string ItemValue(TControlId list, int index) const override;
  std::string Text(TControlId control) const override;
  void SetText(TControlId control, const std::string& text) override;
  bool Checked(TControlId checkBox) const override;
  bool Enabled(TControlId control) const override;
  void SetEnabled(TControlId control, bool enabled) override;
  void SetFontColor(TControlId control, TColor color) override;
  void StartTimer(TTimerId timer) override;
  void StopTimer(TTimerId timer) override;
  bool TimerRunning(TTimerId timer) const override;
  void ShowMessage(const std::string& caption, const std::string& text) override;
  void ShowError(const std::string& caption, const std::string& text) override;
  bool AskQuestion(const std::string& caption, const std::string& text) override;
  std::optional<std::string> ChooseFile(const std::string& filter) override;
  void ShowStatus(const std::string& text, bool alarm) override;
  void ShowUnit(const std::string& text, bool alarm) override;
  void Sleep(std::chrono::milliseconds duration) override;

 private:
  struct TControl {
    HWND Window = nullptr;
    std::optional<TColor> FontColor;
    std::vector<std::string> Values;  // a list's values, beside its items
  };

  static LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // Messages that the controls send to their parent, a panel or the window itself.
  std::optional<LRESULT> ControlMessage(HWND parent, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT FormMessage(UINT message, WPARAM wParam, LPARAM lParam);

  void CreateControls();
  // Places every control and sets its font for the current DPI, then has every one of
  // them drawn again.
  void LayoutControls();
  // The window's size for the design's client area at `dpi`, by the metrics of `dpi`.
  SIZE WindowSizeFor(UINT dpi) const;
  // Corrects the window's size, where it stands, until its client area is the design's.
  void FitClientArea();
  HFONT Font(int pixels, bool bold);
  SIZE TextSize(HFONT font, const std::wstring& text) const;
  void FitComboHeight(HWND combo, int height) const;
  std::optional<TControlId> ControlOf(HWND window) const;
  HWND List(TControlId list) const;

  HWND window_ = nullptr;
  HWND status_ = nullptr;
  HWND unit_ = nullptr;
  UINT dpi_ = 96;
  std::vector<TControl> controls_;  // by control id
  std::map<std::pair<int, bool>, TUniqueGdiObject> fonts_;  // by pixels and weight, at dpi_
  std::array<bool, 2> timerRunning_{};
  bool statusAlarm_ = false;
  bool unitAlarm_ = false;
  THandlers handlers_;
};

}  // namespace talven
