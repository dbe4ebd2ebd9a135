// The main window described once: every control with its place, size, caption, font,
// items and default. Both window backends build from this table, and the headless test
// backend reads the same defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace talven {

enum class TControlKind : std::uint8_t { Panel, Label, ComboBox, Button, CheckBox, Edit };

// clang-format off
enum class TControlId : std::uint8_t {
  pnlUpdate, pnlPrintData, pnlBaseSet, pnlTest_Other,
  lbl5, lbl6, lbl11, lbl16,
  // first step
  cbbDriver, edtFirmwareFile, btnChoseFW, btnUpdateFW,
  // second step
  lbl1, cbbCOM, lbl7, cbbBaudrate, cbbCOMFile, btnCOM,
  btnFeed, btnBuzzer, btnCutter, btnDrawer,
  lbl2, cbbPRT2, cbbLPTFile, btnLPTTest,
  lbl3, cbbPRT3, cbbUSBFile, btnUSBTest,
  lbl4, cbbPRT4, cbbETHFile, btnETHTest,
  // third step
  lbl8, cbbCodePage, lbl9, cbbCPBR, lbl10, cbbCPPARITY, lbl14, cbbFont, lbl13, cbbDesity,
  lbl12, cbbCHS, chkBuzzer, chkDrawer, chkCutter, chkReprint, chkBAP, btnSBaseSet,
  // fourth step
  lbl17, cbbCutterTimes, btnTest_Cutter, btnReset, btnCutter_Continuous,
  lbl15, cbbBlackBlock, btnBlackBlock_Test,
  // on the window, at the right end of the status line
  btnReadStatus,
  // on the window, at the right end of the unit strip below the status line
  btnNextUnit,
};
// clang-format on

enum class TTimerId : std::uint8_t { tmrCOM, tmrCutter };

struct TColor {
  std::uint8_t Red = 0, Green = 0, Blue = 0;
  bool operator==(const TColor&) const = default;
};
inline constexpr TColor clRed{255, 0, 0};
inline constexpr TColor clBlack{0, 0, 0};

struct TControlSpec {
  TControlId Id;
  std::string_view Name;
  TControlKind Kind;
  std::optional<TControlId> Parent;  // a panel, or none for the window itself
  int Left, Top, Width, Height;      // inside the parent; 0 x 0 means sized to the text
  std::string_view Caption;          // caption, or the initial text of a text field
  int FontPixels;
  bool Bold;
  std::optional<TColor> FontColor;  // none: the system's window-text colour
  std::vector<std::string_view> Items;
  int DefaultIndex;  // -1: no selection at design time
  bool Checked;
  bool Enabled;
};

struct TTimerSpec {
  TTimerId Id;
  std::string_view Name;
  int IntervalMs;
};

inline constexpr std::string_view kWindowCaption = "TALVEN V2.06";
inline constexpr int kClientWidth = 938;
inline constexpr int kClientHeight = 588;
// The status line sits below the four panels, which keep their 938 x 588 area: the
// window grows by its height.
inline constexpr int kStatusBarHeight = 22;
inline constexpr int kStatusFontPixels = 12;
// The status line's own control sits at its right end; the line's text stops before it.
inline constexpr int kStatusButtonWidth = 72;
// The unit strip, of the status line's height, sits below it: the window grows by it too.
inline constexpr int kUnitStripHeight = kStatusBarHeight;
// The window's client area: the panels' area and the two strips below it.
inline constexpr int kWindowClientHeight = kClientHeight + kStatusBarHeight + kUnitStripHeight;
inline constexpr int kWindowFontPixels = 11;  // Tahoma 8 pt at 96 dpi

std::span<const TControlSpec> FormControls();
const TControlSpec& Control(TControlId id);
std::span<const TTimerSpec> FormTimers();

}  // namespace talven
