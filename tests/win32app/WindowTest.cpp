// The real Win32 window under Wine (or Windows): its design, the lists FormCreate fills,
// the real message boxes and open dialog, the timers, and a pass at 150%.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/win32/Win32Dpi.h"
#include "app/win32/Win32FileFilter.h"
#include "common/UniqueHandle_win32.h"
#include "common/Utf8Path.h"
#include "tests/app/DesignedLooks.h"
#include "tests/app/TestFiles.h"
#include "tests/support/RecordingSpooler.h"
#include "tests/support/Wine_win32.h"
#include "tests/win32app/TextPixels.h"
#include "tests/win32app/WindowHarness.h"

namespace talven::test {
namespace {

namespace fs = std::filesystem;
using enum TControlId;
using Bytes = std::vector<std::uint8_t>;

const Bytes kDrawerKick{0x1B, 0x70, 0x00, 0x80, 0x80};

std::vector<std::string> Items(const TWin32FormView& view, TControlId list) {
  std::vector<std::string> items;
  const auto count = ::SendMessageW(view.ControlWindow(list), CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    wchar_t text[256] = L"";
    const auto length = ::SendMessageW(view.ControlWindow(list), CB_GETLBTEXT, static_cast<WPARAM>(i),
                                       reinterpret_cast<LPARAM>(text));
    items.push_back(Utf8FromWide(std::wstring_view(text, static_cast<std::size_t>(length))));
  }
  return items;
}

// A control's rectangle inside its parent's client area.
RECT PlaceInParent(HWND control) {
  RECT rect{};
  ::GetWindowRect(control, &rect);
  ::MapWindowPoints(HWND_DESKTOP, ::GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

RECT Rect(int left, int top, int width, int height, UINT dpi) {
  return {ScaleForDpi(left, dpi), ScaleForDpi(top, dpi), ScaleForDpi(left, dpi) + ScaleForDpi(width, dpi),
          ScaleForDpi(top, dpi) + ScaleForDpi(height, dpi)};
}

// Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a literal + a temporary.
std::string Show(const RECT& r) {
  std::string text = "(";
  text += std::to_string(r.left) + ",";
  text += std::to_string(r.top) + ")-(";
  text += std::to_string(r.right) + ",";
  text += std::to_string(r.bottom) + ")";
  return text;
}

LOGFONTW FontOf(HWND control) {
  LOGFONTW font{};
  const auto handle = reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0));
  ::GetObjectW(handle, sizeof font, &font);
  return font;
}

class Win32Window : public ::testing::Test {
 protected:
  void SetUp() override { TALVEN_SKIP_WITHOUT_WINDOWS(); }
  TRecordingSpooler spooler;
  TTempFolder folder;
};

// Every position and size is the design's, scaled by the window's DPI (96 here, 144 in
// the test at 150% below).
void ExpectTheDesignedGeometry(const TWin32FormView& view) {
  const UINT dpi = view.Dpi();
  RECT client{};
  ::GetClientRect(view.Window(), &client);
  // The panels' 938 x 588 area, the status line below it and the unit strip below that.
  EXPECT_EQ(client.right, ScaleForDpi(938, dpi));
  EXPECT_EQ(client.bottom, ScaleForDpi(588 + 22 + 22, dpi));
  EXPECT_EQ(Show(PlaceInParent(view.StatusLine())), Show(Rect(0, 588, 866, 22, dpi)));
  EXPECT_EQ(Show(PlaceInParent(view.UnitStrip())), Show(Rect(0, 610, 866, 22, dpi)));
  struct TPlace {
    TControlId Id;
    RECT Design;  // at 96 DPI
    std::optional<TControlId> Parent;
  };
  const TPlace places[] = {
      {pnlUpdate, {8, 8, 458, 162}, {}},
      {pnlTest_Other, {472, 312, 458, 273}, {}},
      {cbbDriver, {16, 42, 426, 21}, pnlUpdate},
      {btnUpdateFW, {328, 104, 116, 42}, pnlUpdate},
      {edtFirmwareFile, {16, 72, 426, 19}, pnlUpdate},
      {btnCOM, {360, 32, 82, 60}, pnlPrintData},
      {cbbBaudrate, {248, 38, 98, 24}, pnlPrintData},
      {btnDrawer, {352, 112, 89, 41}, pnlPrintData},
      {cbbETHFile, {80, 368, 266, 21}, pnlPrintData},
      {cbbCodePage, {112, 48, 330, 21}, pnlBaseSet},
      {btnSBaseSet, {16, 248, 426, 34}, pnlBaseSet},
      {btnCutter_Continuous, {16, 120, 425, 58}, pnlTest_Other},
      {cbbBlackBlock, {16, 232, 313, 24}, pnlTest_Other},
      // The strips' controls, at their right ends, below the panels.
      {btnReadStatus, {866, 588, 72, 22}, {}},
      {btnNextUnit, {866, 610, 72, 22}, {}},
  };
  for (const TPlace& place : places) {
    HWND control = view.ControlWindow(place.Id);
    SCOPED_TRACE(std::string(Control(place.Id).Name));
    // A drop-down list's height here is its closed height, the one the design gives.
    const RECT& d = place.Design;
    EXPECT_EQ(Show(PlaceInParent(control)), Show(Rect(d.left, d.top, d.right, d.bottom, dpi)));
    EXPECT_EQ(::GetParent(control), place.Parent ? view.ControlWindow(*place.Parent) : view.Window());
  }
  // Labels and check boxes are sized to their text: their corner is the design's.
  const RECT label = PlaceInParent(view.ControlWindow(lbl7));
  EXPECT_EQ(label.left, ScaleForDpi(176, dpi));
  EXPECT_EQ(label.top, ScaleForDpi(40, dpi));
  const RECT check = PlaceInParent(view.ControlWindow(chkReprint));
  EXPECT_EQ(check.left, ScaleForDpi(216, dpi));
  EXPECT_EQ(check.top, ScaleForDpi(168, dpi));
  // Nothing of the four panels reaches below their area, into the strips.
  const RECT panels = Rect(0, 0, 938, 588, dpi);
  for (const TControlSpec& design : FormControls()) {
    if (design.Kind != TControlKind::Panel && !design.Parent) continue;
    RECT place{};
    ::GetWindowRect(view.ControlWindow(design.Id), &place);
    ::MapWindowPoints(HWND_DESKTOP, view.Window(), reinterpret_cast<POINT*>(&place), 2);
    RECT inside{};
    ::IntersectRect(&inside, &place, &panels);
    EXPECT_TRUE(::EqualRect(&inside, &place)) << design.Name << " at " << Show(place);
  }
}

TEST_F(Win32Window, IsTheDesignedFixedWindowCentredOnTheScreen) {
  TWin32WindowHarness window(spooler, folder.Path());
  EXPECT_EQ(WindowTextOf(window.view.Window()), "TALVEN V2.06");
  ExpectTheDesignedGeometry(window.view);
  const auto style = static_cast<DWORD>(::GetWindowLongPtrW(window.view.Window(), GWL_STYLE));
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0u) << "the window must not be resizable";
  EXPECT_NE(style & WS_CAPTION, 0u);

  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ::GetMonitorInfoW(::MonitorFromWindow(window.view.Window(), MONITOR_DEFAULTTOPRIMARY), &monitor);
  RECT frame{};
  ::GetWindowRect(window.view.Window(), &frame);
  EXPECT_LE(std::abs((frame.left + frame.right) - (monitor.rcWork.left + monitor.rcWork.right)), 1);
  EXPECT_LE(std::abs((frame.top + frame.bottom) - (monitor.rcWork.top + monitor.rcWork.bottom)), 1);
}

TEST_F(Win32Window, FontsCaptionsAndColoursAsDesigned) {
  TWin32WindowHarness window(spooler, folder.Path());
  for (const TDesignedLook& look : DesignedLooks()) {
    SCOPED_TRACE(look.Text);
    HWND control = window.view.ControlWindow(look.Id);
    EXPECT_EQ(window.view.Text(look.Id), look.Text);
    const LOGFONTW font = FontOf(control);
    EXPECT_EQ(font.lfHeight, -ScaleForDpi(look.Pixels, window.view.Dpi()));
    EXPECT_EQ(font.lfWeight, look.Bold ? FW_BOLD : FW_NORMAL);
    EXPECT_EQ(std::wstring(font.lfFaceName), L"Tahoma");
  }
  // Tahoma really is in use where the window draws, not a fallback face.
  const HDC dc = ::GetDC(window.view.Window());
  const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(window.view.ControlWindow(lbl5), WM_GETFONT, 0, 0)));
  wchar_t face[LF_FACESIZE] = L"";
  ::GetTextFaceW(dc, LF_FACESIZE, face);
  ::SelectObject(dc, old);
  ::ReleaseDC(window.view.Window(), dc);
  EXPECT_EQ(std::wstring(face), L"Tahoma");

  for (TControlId title : {lbl5, lbl6, lbl11, lbl16}) EXPECT_EQ(window.view.FontColor(title), clRed);
  EXPECT_FALSE(window.view.FontColor(btnCOM)) << "the system's window-text colour at start";

  // The unit strip looks like the status line above it.
  const LOGFONTW status = FontOf(window.view.StatusLine());
  const LOGFONTW unit = FontOf(window.view.UnitStrip());
  EXPECT_EQ(unit.lfHeight, -ScaleForDpi(12, window.view.Dpi()));
  EXPECT_EQ(unit.lfHeight, status.lfHeight);
  EXPECT_EQ(unit.lfWeight, status.lfWeight);
  EXPECT_EQ(std::wstring(unit.lfFaceName), std::wstring(status.lfFaceName));
  EXPECT_EQ(::GetWindowLongPtrW(window.view.UnitStrip(), GWL_STYLE),
            ::GetWindowLongPtrW(window.view.StatusLine(), GWL_STYLE));
}

TEST_F(Win32Window, ControlsStartFromTheirDesignValues) {
  TWin32WindowHarness window(spooler, folder.Path());
  const TWin32FormView& view = window.view;
  EXPECT_EQ(Items(view, cbbBaudrate), (std::vector<std::string>{"9600", "19200", "38400", "57600", "115200"}));
  EXPECT_EQ(view.Text(cbbBaudrate), "19200");
  EXPECT_EQ(Items(view, cbbCPBR), (std::vector<std::string>{"4800", "9600", "19200", "38400", "57600", "115200", "1200"}));
  EXPECT_EQ(view.Text(cbbCPBR), "19200");
  EXPECT_EQ(view.Text(cbbCPPARITY), "NONE");
  EXPECT_EQ(view.Text(cbbFont), "FONT-A");
  EXPECT_EQ(view.Text(cbbDesity), "正常");
  EXPECT_EQ(view.Text(cbbCHS), "48");
  EXPECT_EQ(view.Text(cbbCutterTimes), "50");
  EXPECT_EQ(Items(view, cbbCodePage).size(), 49u);
  EXPECT_EQ(view.Text(cbbCodePage), "CHINESE");
  EXPECT_TRUE(view.Checked(chkBuzzer) && view.Checked(chkDrawer) && view.Checked(chkCutter));
  EXPECT_FALSE(view.Checked(chkReprint) || view.Checked(chkBAP));
  EXPECT_FALSE(view.Enabled(edtFirmwareFile));
  for (const TControlSpec& design : FormControls()) {
    if (design.Kind != TControlKind::ComboBox) continue;
    const auto style = ::GetWindowLongPtrW(view.ControlWindow(design.Id), GWL_STYLE);
    EXPECT_EQ(style & 3, CBS_DROPDOWNLIST) << design.Name << ": pick only";
  }
  EXPECT_FALSE(view.TimerRunning(TTimerId::tmrCOM) || view.TimerRunning(TTimerId::tmrCutter));
  EXPECT_EQ(WindowTextOf(view.StatusLine()), "");
}

TEST_F(Win32Window, ChineseTestFilesAreListedByNameAndSentFromWhereTheyWere) {
  for (const char* name : {"并口测试.bin", "sub/深层/收据.BIN", "说明.txt", "黑块.rtt"}) {
    WriteFile(folder.Path() / PathFromUtf8(name), {0x41, 0x42});
  }
  WriteFile(folder.Path() / PathFromUtf8("sub/深层/收据.BIN"), {0x1B, 0x40, 0x0A});
  spooler.Queues = {"firmware", "parallel"};
  TWin32WindowHarness window(spooler, folder.Path());
  for (TControlId list : {cbbCOMFile, cbbLPTFile, cbbUSBFile, cbbETHFile}) {
    EXPECT_EQ(Items(window.view, list), (std::vector<std::string>{"并口测试.bin", "收据.BIN"}));
  }
  EXPECT_EQ(Items(window.view, cbbBlackBlock), std::vector<std::string>{"黑块.rtt"});
  EXPECT_TRUE(fs::equivalent(PathFromUtf8(window.view.ItemValue(cbbLPTFile, 1)),
                             folder.Path() / PathFromUtf8("sub/深层/收据.BIN")));

  window.Select(cbbLPTFile, "收据.BIN");
  window.Click(btnLPTTest);
  ASSERT_TRUE(window.Settle());
  ASSERT_EQ(spooler.Jobs.size(), 1u);
  EXPECT_EQ(spooler.Jobs[0].Queue, "parallel");
  EXPECT_EQ(spooler.Jobs[0].Name, "并口打印");
  EXPECT_EQ(spooler.Jobs[0].Bytes, Concat({0x1B, 0x40, 0x0A}, kDrawerKick));
  EXPECT_TRUE(window.boxes.Seen().empty());
}

// The system's boxes: caption, text, icon, buttons and owner.
TEST_F(Win32Window, MessageBoxesAreTheThreeKinds) {
  WriteFile(folder / "a.bin", {0x41});
  TWin32WindowHarness window(spooler, folder.Path());  // no queues: "打开打印机失败！"

  window.Click(btnLPTTest);
  ASSERT_TRUE(window.Settle());
  window.Click(btnUpdateFW);
  window.boxes.Answer({IDCANCEL});
  window.Click(btnReset);
  fs::remove(folder / "a.bin");
  window.Click(btnUSBTest);

  const std::vector<TSeenBox> seen = window.boxes.Seen();
  ASSERT_EQ(seen.size(), 4u);
  const TSeenBox& plain = seen[0];
  EXPECT_EQ(plain.Caption, "talven");
  EXPECT_EQ(plain.Text, "打开打印机失败！");
  EXPECT_EQ(plain.Icon, TBoxIcon::None);
  EXPECT_EQ(plain.Buttons, std::vector<int>{IDOK});
  EXPECT_EQ(plain.Owner, window.view.Window());

  const TSeenBox& firmware = seen[1];
  EXPECT_EQ(firmware.Caption, "Error");
  EXPECT_EQ(firmware.Text, "Need Firmware");
  EXPECT_EQ(firmware.Icon, TBoxIcon::Error);
  EXPECT_EQ(firmware.Buttons, std::vector<int>{IDOK});
  EXPECT_EQ(firmware.Owner, window.view.Window());

  const TSeenBox& question = seen[2];
  EXPECT_EQ(question.Caption, "信息提示");
  EXPECT_EQ(question.Text, "确定要重启打印机吗？");
  EXPECT_EQ(question.Icon, TBoxIcon::Question);
  EXPECT_EQ(question.Buttons, (std::vector<int>{IDOK, IDCANCEL}));
  EXPECT_EQ(question.Owner, window.view.Window());

  // An error that escapes a handler: the program's name, the error icon, a full stop.
  const TSeenBox& escaped = seen[3];
  EXPECT_EQ(escaped.Caption, "talven");
  EXPECT_EQ(escaped.Icon, TBoxIcon::Error);
  EXPECT_NE(escaped.Text.find("a.bin"), std::string::npos) << escaped.Text;
  EXPECT_EQ(escaped.Text.back(), '.');

  ASSERT_TRUE(window.Settle());
  EXPECT_TRUE(spooler.Jobs.empty()) << "Cancel sends nothing";
}

TEST_F(Win32Window, RestartOnOkSendsTheCommand) {
  spooler.Queues = {"firmware"};
  TWin32WindowHarness window(spooler, folder.Path());
  window.boxes.Answer({IDOK});
  window.Click(btnReset);
  ASSERT_TRUE(window.Settle());
  ASSERT_EQ(spooler.Jobs.size(), 1u);
  EXPECT_EQ(spooler.Jobs[0].Name, "Reset_Printer");
  EXPECT_EQ(spooler.Jobs[0].Bytes, (Bytes{0x1F, 0x72}));
}

TEST_F(Win32Window, FirmwareIsChosenInTheOpenDialogFromAChineseFolder) {
  const fs::path firmwarePath = folder.Path() / PathFromUtf8("固件 文件") / PathFromUtf8("新固件.bin");
  const Bytes firmware = ValidFirmware(4099);
  WriteFile(firmwarePath, firmware);
  spooler.Queues = {"firmware"};
  TWin32WindowHarness window(spooler, folder.Path());

  window.boxes.ChooseFiles({Utf8FromPath(firmwarePath), std::nullopt});
  window.Click(btnChoseFW);
  EXPECT_TRUE(fs::equivalent(PathFromUtf8(window.view.Text(edtFirmwareFile)), firmwarePath))
      << window.view.Text(edtFirmwareFile);
  // Cancelled: the field keeps the path, and the same file is prepared again.
  window.Click(btnChoseFW);
  window.Click(btnUpdateFW);
  ASSERT_TRUE(window.Settle());

  ASSERT_EQ(window.boxes.FileTypes().size(), 2u);
  EXPECT_EQ(window.boxes.FileTypes()[0], std::vector<std::string>{"Firmware(.bin)"});
  EXPECT_TRUE(window.boxes.Seen().empty());
  ASSERT_EQ(spooler.Jobs.size(), 1u);
  EXPECT_EQ(spooler.Jobs[0].Name, "更新程序");
  EXPECT_EQ(spooler.Jobs[0].Bytes, Concat({0x1F, 0x75, 0x00, 0x00, 0x10, 0x03}, firmware));
}

TEST_F(Win32Window, InvalidFirmwareIsRefusedInAnErrorBoxAndThePathCleared) {
  Bytes firmware = ValidFirmware(512);
  firmware[100] ^= 0x08;
  WriteFile(folder / "bad.bin", firmware);
  TWin32WindowHarness window(spooler, folder.Path());
  window.boxes.ChooseFiles({Utf8FromPath(folder / "bad.bin")});
  window.Click(btnChoseFW);
  const std::vector<TSeenBox> seen = window.boxes.Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Text, "Invalid Firmware");
  EXPECT_EQ(seen[0].Caption, "Error");
  EXPECT_EQ(seen[0].Icon, TBoxIcon::Error);
  EXPECT_EQ(window.view.Text(edtFirmwareFile), "");
}

TEST_F(Win32Window, ContinuousCutterTicksEveryIntervalAlsoWhileABoxWaits) {
  spooler.Queues = {"firmware"};
  TWin32WindowHarness window(spooler, folder.Path());
  window.Click(btnCutter_Continuous);
  EXPECT_TRUE(window.view.TimerRunning(TTimerId::tmrCutter));
  ASSERT_TRUE(TWin32WindowHarness::RunUntil([&] { return spooler.Jobs.size() >= 2; }, std::chrono::seconds(15)));

  // The restart question waits for the operator; the cuts go on meanwhile: four ticks'
  // time, of which two must have come through on a loaded machine.
  const std::size_t before = spooler.Jobs.size();
  window.boxes.Answer({IDCANCEL});
  window.boxes.HoldBoxes(std::chrono::milliseconds(6000));
  window.Click(btnReset);
  EXPECT_GE(spooler.Jobs.size(), before + 2) << "ticks run inside the box's own loop";
  window.boxes.HoldBoxes(std::chrono::milliseconds(0));

  window.Click(btnCutter_Continuous);
  EXPECT_FALSE(window.view.TimerRunning(TTimerId::tmrCutter));
  ASSERT_TRUE(window.Settle());
  const std::size_t sent = spooler.Jobs.size();
  TWin32WindowHarness::RunFor(std::chrono::milliseconds(2000));
  EXPECT_EQ(spooler.Jobs.size(), sent) << "no cut after the stopping click";
  for (const TRecordedJob& job : spooler.Jobs) {
    EXPECT_EQ(job.Name, "Cutter_Continuous");
    EXPECT_EQ(job.Bytes, (Bytes{0x1B, 0x69}));
  }
}

TEST_F(Win32Window, StatusLineShowsTextAndAlarm) {
  TWin32WindowHarness window(spooler, folder.Path());
  window.view.ShowStatus("黑块测试：已发送", false);
  EXPECT_EQ(WindowTextOf(window.view.StatusLine()), "黑块测试：已发送");
  EXPECT_FALSE(window.view.StatusAlarm());
  window.view.ShowStatus("更新程序：失败", true);
  EXPECT_EQ(WindowTextOf(window.view.StatusLine()), "更新程序：失败");
  EXPECT_TRUE(window.view.StatusAlarm());
}

// The unit strip is empty until the form shows a unit, draws each text it is given, red on
// an alarm, and keeps apart from the status line above it: read from what each draws.
TEST_F(Win32Window, UnitStripDrawsItsTextPlainOrRedApartFromTheStatusLine) {
  {
    const TWin32FormView bare;  // before any handler has shown a unit
    EXPECT_EQ(WindowTextOf(bare.UnitStrip()), "");
    EXPECT_EQ(TextPixelsDrawnBy(bare.UnitStrip()).Dark, 0);
  }
  TWin32WindowHarness window(spooler, folder.Path());
  window.view.ShowStatus("网口打印：已完成", false);
  const char* const unit = "TV8024A00917：固件 √ 打印 3/4 参数 — 切刀 —";
  for (bool alarm : {true, false}) {
    SCOPED_TRACE(alarm ? "alarm" : "plain");
    window.view.ShowUnit(unit, alarm);
    EXPECT_EQ(WindowTextOf(window.view.UnitStrip()), unit);
    const TTextPixels drawn = TextPixelsDrawnBy(window.view.UnitStrip());
    EXPECT_EQ(drawn.Red > 20, alarm) << drawn.Red;
    EXPECT_EQ(drawn.Dark > 20, !alarm) << drawn.Dark;
    const TTextPixels status = TextPixelsDrawnBy(window.view.StatusLine());
    EXPECT_EQ(status.Red, 0);
    EXPECT_GT(status.Dark, 20);
  }
  window.view.ShowStatus("网口打印：任务被中止", true);
  EXPECT_GT(TextPixelsDrawnBy(window.view.StatusLine()).Red, 20);
  EXPECT_EQ(TextPixelsDrawnBy(window.view.UnitStrip()).Red, 0);
  EXPECT_EQ(WindowTextOf(window.view.UnitStrip()), unit);
}

// 下一台 is a control like 读取状态: enabled from the start, on top where the operator's
// mouse finds it, and its click reaches the form.
TEST_F(Win32Window, NextUnitIsClickedLikeReadStatus) {
  TWin32WindowHarness window(spooler, folder.Path());
  for (TControlId control : {btnReadStatus, btnNextUnit}) {
    SCOPED_TRACE(std::string(Control(control).Name));
    HWND button = window.view.ControlWindow(control);
    EXPECT_TRUE(::IsWindowEnabled(button));
    EXPECT_TRUE(::IsWindowVisible(button));
    const RECT place = PlaceInParent(button);
    const POINT centre{(place.left + place.right) / 2, (place.top + place.bottom) / 2};
    EXPECT_EQ(::ChildWindowFromPointEx(window.view.Window(), centre, CWP_SKIPINVISIBLE), button);
  }
  window.Click(btnNextUnit);
  EXPECT_EQ(window.clicks, std::vector<TControlId>{btnNextUnit});
}

TEST_F(Win32Window, ClosingCallsTheCloseHandlerAndHidesTheWindow) {
  spooler.Queues = {"firmware"};
  TWin32WindowHarness window(spooler, folder.Path());
  window.Click(btnCutter_Continuous);
  ::SendMessageW(window.view.Window(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(::IsWindowVisible(window.view.Window()));
  EXPECT_FALSE(window.view.TimerRunning(TTimerId::tmrCutter)) << "FormClose stopped the timers";
}

// The moves and resizes a window goes through while a hook watches this thread, in order.
class TWindowMoves {
 public:
  explicit TWindowMoves(HWND window) {
    watched = window;
    seen.clear();
    hook_ = ::SetWindowsHookExW(WH_CALLWNDPROC, &Watch, nullptr, ::GetCurrentThreadId());
  }
  ~TWindowMoves() {
    if (hook_ != nullptr) ::UnhookWindowsHookEx(hook_);
  }
  TWindowMoves(const TWindowMoves&) = delete;
  TWindowMoves& operator=(const TWindowMoves&) = delete;
  const std::vector<WINDOWPOS>& Seen() const { return seen; }

 private:
  static LRESULT CALLBACK Watch(int code, WPARAM wParam, LPARAM lParam) {
    const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && sent->hwnd == watched && sent->message == WM_WINDOWPOSCHANGED) {
      const auto& pos = *reinterpret_cast<const WINDOWPOS*>(sent->lParam);
      if ((pos.flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE)) seen.push_back(pos);
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
  }
  static inline HWND watched = nullptr;
  static inline std::vector<WINDOWPOS> seen;
  HHOOK hook_ = nullptr;
};

// A move to a monitor of another scale: the system asks the window's size there, then
// tells it its new DPI and the rectangle to take. It takes it in one move (a resize where
// it stood could put it back on the monitor it came from), and everything is laid out
// and drawn again for the new DPI.
TEST_F(Win32Window, MovingToAMonitorAt150PercentLaysTheWindowOutAgain) {
  TWin32WindowHarness window(spooler, folder.Path());
  HWND form = window.view.Window();
  SIZE size{};
  ASSERT_TRUE(::SendMessageW(form, kGetDpiScaledSizeMessage, 144, reinterpret_cast<LPARAM>(&size)));
  RECT suggested{10, 20, 10 + size.cx, 20 + size.cy};
  TWindowMoves moves(form);
  ::SendMessageW(form, kDpiChangedMessage, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  // Its first change is the move and resize to the suggested rectangle; a resize where
  // it stood would come first. (Under Wine, which draws the frame at the system's DPI, a
  // correction of the size follows where it then stands.)
  ASSERT_FALSE(moves.Seen().empty());
  const WINDOWPOS& first = moves.Seen().front();
  EXPECT_EQ(first.flags & (SWP_NOMOVE | SWP_NOSIZE), 0u);
  EXPECT_EQ(Show({first.x, first.y, first.x + first.cx, first.y + first.cy}), Show(suggested));
  for (std::size_t i = 1; i < moves.Seen().size(); ++i) EXPECT_NE(moves.Seen()[i].flags & SWP_NOMOVE, 0u);
  ASSERT_EQ(window.view.Dpi(), 144u);
  RECT frame{};
  ::GetWindowRect(form, &frame);
  EXPECT_EQ(frame.left, suggested.left);
  EXPECT_EQ(frame.top, suggested.top);
  ExpectTheDesignedGeometry(window.view);
  EXPECT_EQ(FontOf(window.view.ControlWindow(lbl5)).lfHeight, -29);
  for (TControlId control : {lbl5, chkReprint, btnCOM, cbbDriver, edtFirmwareFile}) {
    RECT update{};
    EXPECT_TRUE(::GetUpdateRect(window.view.ControlWindow(control), &update, FALSE))
        << Control(control).Name << " is drawn again";
  }
}

TEST(Win32FileFilter, PairsBecomeNulSeparatedWithADoubleNulAtTheEnd) {
  using namespace std::string_literals;
  struct TCase {
    const char* Filter;
    std::wstring Expected;
  };
  const TCase cases[] = {
      {"Firmware(.bin)|*.bin", L"Firmware(.bin)\0*.bin\0\0"s},
      {"Firmware(.bin)|*.bin|All|*.*", L"Firmware(.bin)\0*.bin\0All\0*.*\0\0"s},
      {"固件|*.bin;*.fw", L"固件\0*.bin;*.fw\0\0"s},
      {"Dangling description", L"\0"s},
      {"No pattern|", L"\0"s},
      {"", L"\0"s},
  };
  for (const TCase& c : cases) EXPECT_EQ(Win32FileFilter(c.Filter), c.Expected) << c.Filter;
}

// ---- at 150% -----------------------------------------------------------------------

// The system DPI under Wine comes from the registry when a process starts, so the window
// at 150% is this test program run again with LogPixels 144.
constexpr wchar_t kDpiChild[] = L"TALVEN_DPI_CHILD";

TEST(Win32WindowAt150Percent, IsTheSameDesignScaledAndSharp) {
  if (_wgetenv(kDpiChild) == nullptr) GTEST_SKIP() << "runs inside the 150% test below";
  TRecordingSpooler spooler;
  TTempFolder folder;
  TWin32WindowHarness window(spooler, folder.Path());
  // 144 only for a process that is DPI aware: Wine gives the unaware ones 96, so this
  // also says the manifest was honoured.
  ASSERT_EQ(window.view.Dpi(), 144u);
  ExpectTheDesignedGeometry(window.view);
  EXPECT_EQ(FontOf(window.view.ControlWindow(lbl5)).lfHeight, -29);  // 19 px at 150%
}

TEST(Win32WindowAt150Percent, RunsInAProcessStartedAt144Dpi) {
  if (_wgetenv(kDpiChild) != nullptr) GTEST_SKIP() << "this is the run at 150%";
  if (!RunningUnderWine()) GTEST_SKIP() << "on Windows the system DPI changes only at the next sign-in";
  TALVEN_SKIP_WITHOUT_WINDOWS();
  HKEY desktop = nullptr;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &desktop),
            ERROR_SUCCESS);
  const TUniqueKey key(desktop);
  DWORD old = 0;
  DWORD size = sizeof old;
  const bool hadValue = ::RegQueryValueExW(key.Get(), L"LogPixels", nullptr, nullptr,
                                           reinterpret_cast<BYTE*>(&old), &size) == ERROR_SUCCESS;
  const DWORD dpi = 144;
  ASSERT_EQ(::RegSetValueExW(key.Get(), L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi),
            ERROR_SUCCESS);

  wchar_t self[MAX_PATH] = L"";
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=Win32WindowAt150Percent.IsTheSameDesign*";
  ::SetEnvironmentVariableW(kDpiChild, L"1");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started = ::CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  const DWORD startError = ::GetLastError();
  ::SetEnvironmentVariableW(kDpiChild, nullptr);
  DWORD exitCode = 1;
  if (started) {
    const TUniqueHandle child(process.hProcess);
    const TUniqueHandle thread(process.hThread);
    ::WaitForSingleObject(child.Get(), 120000);
    ::GetExitCodeProcess(child.Get(), &exitCode);
  }
  if (hadValue) {
    ::RegSetValueExW(key.Get(), L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&old), sizeof old);
  } else {
    ::RegDeleteValueW(key.Get(), L"LogPixels");
  }
  ASSERT_TRUE(started) << startError;
  EXPECT_EQ(exitCode, 0u) << "the window at 150% failed: see the output above";
}

}  // namespace
}  // namespace talven::test
