#include "records/UnitSummary.h"

namespace talven {

namespace {

std::string Mark(const TStepBrief& brief) {
  switch (brief.Mark) {
    case TStepMark::NotDone: return "—";
    case TStepMark::Going: return "…";
    case TStepMark::Failed: return "×";
    case TStepMark::Done: return brief.Confirmed ? "√" : "△";
  }
  return "—";
}

}  // namespace

bool OutcomeDone(const std::string& outcome) {
  return outcome == "completed" || outcome == "all-written" || outcome == "sent";
}

std::string UnitStripText(const TUnitSummary& summary) {
  if (summary.Id == 0) return "未识别打印机：请读取状态";
  std::string text = summary.SerialNumber ? *summary.SerialNumber : std::string("未识别打印机");
  text += "：固件 " + Mark(summary.Firmware);
  text += " 打印 ";
  if (summary.Print.Done > 0) {
    text += std::to_string(summary.Print.Done) + "/4";
    if (summary.Print.Mark == TStepMark::Failed) text += "×";
    else if (!summary.Print.Confirmed) text += "△";
  } else {
    text += Mark(summary.Print);
  }
  text += " 参数 " + Mark(summary.Parameters);
  text += " 切刀 " + Mark(summary.Cutter);
  if (!summary.Verdict.empty()) text += "　" + summary.Verdict;
  return text;
}

}  // namespace talven
