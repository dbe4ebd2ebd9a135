// The designed text, font size and weight of a sample of the window's controls, one from
// each kind and panel: checked against the Qt view and the Win32 view alike.
#pragma once

#include <array>

#include "app/Form.h"

namespace talven::test {

struct TDesignedLook {
  TControlId Id;
  const char* Text;
  int Pixels;
  bool Bold;
};

inline const std::array<TDesignedLook, 14>& DesignedLooks() {
  using enum TControlId;
  static const std::array<TDesignedLook, 14> looks{{
      {lbl5, "第一步：更新程序", 19, true},
      {lbl16, "第四步：其他测试", 19, true},
      {lbl17, "切刀测试次数：", 16, true},
      {btnFeed, "进纸测试", 13, true},
      {btnTest_Cutter, "切刀测试（连续模式）", 16, true},
      {btnReset, "重启打印机", 15, true},
      {chkBAP, "打印完蜂鸣", 13, false},
      {btnSBaseSet, "设              置", 16, true},
      {btnCutter_Continuous, "切刀测试（间隔1.5秒无限次数模式）", 16, true},
      {cbbDriver, "", 11, false},  // no queue in these tests
      {cbbCutterTimes, "50", 13, false},
      {edtFirmwareFile, "打开打印机固件程序（*.BIN）", 11, false},
      // The two controls at the right end of the strips under the panels.
      {btnReadStatus, "读取状态", 12, true},
      {btnNextUnit, "下一台", 12, true},
  }};
  return looks;
}

}  // namespace talven::test
