#include "app/Form.h"

#include <cstddef>
#include <cstdlib>

namespace talven {

namespace {

using enum TControlId;
using K = TControlKind;

constexpr int kTitlePx = 19;
constexpr int kLabelPx = 16;
constexpr int kButtonPx = 16;
constexpr int kListPx = kWindowFontPixels;
// The two taller lists (24 px) carry a larger font, as their height implies.
constexpr int kTallListPx = 13;

TControlSpec Panel(TControlId id, std::string_view name, int l, int t, int w, int h) {
  return {id, name, K::Panel, std::nullopt, l, t, w, h, {}, kWindowFontPixels, false, {}, {}, -1, false, true};
}
TControlSpec Title(TControlId id, std::string_view name, TControlId panel, std::string_view text) {
  return {id, name, K::Label, panel, 8, 8, 0, 0, text, kTitlePx, true, clRed, {}, -1, false, true};
}
TControlSpec Label(TControlId id, std::string_view name, TControlId panel, int l, int t,
                   std::string_view text) {
  return {id, name, K::Label, panel, l, t, 0, 0, text, kLabelPx, true, {}, {}, -1, false, true};
}
TControlSpec List(TControlId id, std::string_view name, TControlId panel, int l, int t, int w, int h,
                  std::vector<std::string_view> items = {}, int defaultIndex = -1) {
  return {id, name, K::ComboBox, panel, l, t, w, h, {}, h > 21 ? kTallListPx : kListPx, false, {},
          std::move(items), defaultIndex, false, true};
}
TControlSpec Button(TControlId id, std::string_view name, TControlId panel, int l, int t, int w, int h,
                    std::string_view caption, int px = kButtonPx) {
  return {id, name, K::Button, panel, l, t, w, h, caption, px, true, {}, {}, -1, false, true};
}
TControlSpec Check(TControlId id, std::string_view name, TControlId panel, int l, int t,
                   std::string_view caption, bool checked) {
  return {id, name, K::CheckBox, panel, l, t, 0, 0, caption, 13, false, {}, {}, -1, checked, true};
}

std::vector<TControlSpec> BuildControls() {
  std::vector<TControlSpec> c;
  c.push_back(Panel(pnlUpdate, "pnlUpdate", 8, 8, 458, 162));
  c.push_back(Panel(pnlPrintData, "pnlPrintData", 8, 176, 458, 409));
  c.push_back(Panel(pnlBaseSet, "pnlBaseSet", 472, 8, 458, 298));
  c.push_back(Panel(pnlTest_Other, "pnlTest_Other", 472, 312, 458, 273));
  c.push_back(Title(lbl5, "lbl5", pnlUpdate, "第一步：更新程序"));
  c.push_back(Title(lbl6, "lbl6", pnlPrintData, "第二步：打印测试"));
  c.push_back(Title(lbl11, "lbl11", pnlBaseSet, "第三步：修改出厂参数"));
  c.push_back(Title(lbl16, "lbl16", pnlTest_Other, "第四步：其他测试"));

  c.push_back(List(cbbDriver, "cbbDriver", pnlUpdate, 16, 42, 426, 21));
  c.push_back({edtFirmwareFile, "edtFirmwareFile", K::Edit, pnlUpdate, 16, 72, 426, 19,
               "打开打印机固件程序（*.BIN）", kWindowFontPixels, false, {}, {}, -1, false, false});
  c.push_back(Button(btnChoseFW, "btnChoseFW", pnlUpdate, 176, 104, 114, 42, "打开文件"));
  c.push_back(Button(btnUpdateFW, "btnUpdateFW", pnlUpdate, 328, 104, 116, 42, "下载程序"));

  c.push_back(Label(lbl1, "lbl1", pnlPrintData, 16, 40, "串口："));
  c.push_back(List(cbbCOM, "cbbCOM", pnlPrintData, 80, 40, 74, 21));
  c.push_back(Label(lbl7, "lbl7", pnlPrintData, 176, 40, "波特率："));
  c.push_back(List(cbbBaudrate, "cbbBaudrate", pnlPrintData, 248, 38, 98, 24,
                   {"9600", "19200", "38400", "57600", "115200"}, 1));
  c.push_back(List(cbbCOMFile, "cbbCOMFile", pnlPrintData, 80, 72, 266, 21));
  c.push_back(Button(btnCOM, "btnCOM", pnlPrintData, 360, 32, 82, 60, "打印"));
  c.push_back(Button(btnFeed, "btnFeed", pnlPrintData, 16, 112, 89, 41, "进纸测试", 13));
  c.push_back(Button(btnBuzzer, "btnBuzzer", pnlPrintData, 128, 112, 89, 41, "蜂鸣测试", 13));
  c.push_back(Button(btnCutter, "btnCutter", pnlPrintData, 240, 112, 89, 41, "切刀测试", 13));
  c.push_back(Button(btnDrawer, "btnDrawer", pnlPrintData, 352, 112, 89, 41, "钱箱测试", 13));
  c.push_back(Label(lbl2, "lbl2", pnlPrintData, 16, 178, "并口："));
  c.push_back(List(cbbPRT2, "cbbPRT2", pnlPrintData, 80, 176, 266, 21));
  c.push_back(List(cbbLPTFile, "cbbLPTFile", pnlPrintData, 80, 208, 266, 21));
  c.push_back(Button(btnLPTTest, "btnLPTTest", pnlPrintData, 360, 174, 82, 60, "打印"));
  c.push_back(Label(lbl3, "lbl3", pnlPrintData, 16, 258, "USB："));
  c.push_back(List(cbbPRT3, "cbbPRT3", pnlPrintData, 80, 256, 266, 21));
  c.push_back(List(cbbUSBFile, "cbbUSBFile", pnlPrintData, 80, 288, 266, 21));
  c.push_back(Button(btnUSBTest, "btnUSBTest", pnlPrintData, 360, 254, 82, 60, "打印"));
  c.push_back(Label(lbl4, "lbl4", pnlPrintData, 16, 338, "网口："));
  c.push_back(List(cbbPRT4, "cbbPRT4", pnlPrintData, 80, 336, 266, 21));
  c.push_back(List(cbbETHFile, "cbbETHFile", pnlPrintData, 80, 368, 266, 21));
  c.push_back(Button(btnETHTest, "btnETHTest", pnlPrintData, 360, 334, 82, 60, "打印"));

  c.push_back(Label(lbl8, "lbl8", pnlBaseSet, 8, 48, "CodePage："));
  c.push_back(List(cbbCodePage, "cbbCodePage", pnlBaseSet, 112, 48, 330, 21));
  c.push_back(Label(lbl9, "lbl9", pnlBaseSet, 8, 88, "波特率："));
  c.push_back(List(cbbCPBR, "cbbCPBR", pnlBaseSet, 80, 88, 98, 21,
                   {"4800", "9600", "19200", "38400", "57600", "115200", "1200"}, 2));
  c.push_back(Label(lbl10, "lbl10", pnlBaseSet, 216, 88, "校验方式："));
  c.push_back(List(cbbCPPARITY, "cbbCPPARITY", pnlBaseSet, 312, 88, 82, 21, {"NONE", "ODD", "EVEN"}, 0));
  c.push_back(Label(lbl14, "lbl14", pnlBaseSet, 8, 128, "字体："));
  c.push_back(List(cbbFont, "cbbFont", pnlBaseSet, 80, 128, 98, 21, {"FONT-A", "FONT-B", "FONT-C"}, 0));
  c.push_back(Label(lbl13, "lbl13", pnlBaseSet, 8, 168, "浓度值："));
  c.push_back(List(cbbDesity, "cbbDesity", pnlBaseSet, 80, 168, 98, 21, {"正常", "加深"}, 0));
  c.push_back(Label(lbl12, "lbl12", pnlBaseSet, 8, 208, "字符/行："));
  c.push_back(List(cbbCHS, "cbbCHS", pnlBaseSet, 80, 208, 98, 21, {"48", "40"}, 0));
  c.push_back(Check(chkBuzzer, "chkBuzzer", pnlBaseSet, 216, 128, "蜂鸣器", true));
  c.push_back(Check(chkDrawer, "chkDrawer", pnlBaseSet, 304, 128, "钱箱", true));
  c.push_back(Check(chkCutter, "chkCutter", pnlBaseSet, 376, 128, "切刀", true));
  c.push_back(Check(chkReprint, "chkReprint", pnlBaseSet, 216, 168, "缺纸重打", false));
  c.push_back(Check(chkBAP, "chkBAP", pnlBaseSet, 216, 208, "打印完蜂鸣", false));
  c.push_back(Button(btnSBaseSet, "btnSBaseSet", pnlBaseSet, 16, 248, 426, 34,
                     "设              置"));

  c.push_back(Label(lbl17, "lbl17", pnlTest_Other, 16, 40, "切刀测试次数："));
  c.push_back(List(cbbCutterTimes, "cbbCutterTimes", pnlTest_Other, 16, 72, 114, 24,
                   {"50", "100", "200", "500"}, 0));
  c.push_back(Button(btnTest_Cutter, "btnTest_Cutter", pnlTest_Other, 152, 40, 185, 58,
                     "切刀测试（连续模式）", 16));
  c.push_back(Button(btnReset, "btnReset", pnlTest_Other, 352, 40, 89, 57, "重启打印机", 15));
  c.push_back(Button(btnCutter_Continuous, "btnCutter_Continuous", pnlTest_Other, 16, 120, 425, 58,
                     "切刀测试（间隔1.5秒无限次数模式）"));
  c.push_back(Label(lbl15, "lbl15", pnlTest_Other, 16, 200, "选择反显黑块程序文件："));
  c.push_back(List(cbbBlackBlock, "cbbBlackBlock", pnlTest_Other, 16, 232, 313, 24));
  c.push_back(Button(btnBlackBlock_Test, "btnBlackBlock_Test", pnlTest_Other, 336, 200, 106, 58,
                     "反黑测试"));

  // Reads the printer's state and identity back; below the panels, so none of them moves.
  c.push_back({btnReadStatus, "btnReadStatus", K::Button, std::nullopt, kClientWidth - kStatusButtonWidth,
               kClientHeight, kStatusButtonWidth, kStatusBarHeight, "读取状态", kStatusFontPixels, true, {}, {}, -1,
               false, true});
  // Closes the unit on the bench, so that the next one's record starts clean.
  c.push_back({btnNextUnit, "btnNextUnit", K::Button, std::nullopt, kClientWidth - kStatusButtonWidth,
               kClientHeight + kStatusBarHeight, kStatusButtonWidth, kUnitStripHeight, "下一台", kStatusFontPixels, true,
               {}, {}, -1, false, true});
  return c;
}

const std::vector<TControlSpec>& Controls() {
  static const std::vector<TControlSpec> controls = [] {
    std::vector<TControlSpec> built = BuildControls();
    // Control() indexes by id: the table must follow the enumeration's order.
    for (std::size_t i = 0; i < built.size(); ++i) {
      if (static_cast<std::size_t>(built[i].Id) != i) std::abort();
    }
    return built;
  }();
  return controls;
}

const TTimerSpec kTimers[] = {
    {TTimerId::tmrCOM, "tmrCOM", 100},
    {TTimerId::tmrCutter, "tmrCutter", 1500},
};

}  // namespace

std::span<const TControlSpec> FormControls() { return Controls(); }

const TControlSpec& Control(TControlId id) { return Controls()[static_cast<std::size_t>(id)]; }

std::span<const TTimerSpec> FormTimers() { return kTimers; }

}  // namespace talven
