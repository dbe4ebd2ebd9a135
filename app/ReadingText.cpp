#include "app/ReadingText.h"

namespace talven {

namespace {

const char* ReasonText(TNotReady reason) {
  switch (reason) {
    case TNotReady::PaperOut: return "缺纸";
    case TNotReady::PaperNearEnd: return "纸将尽";
    case TNotReady::CoverOpen: return "开盖";
    case TNotReady::CutterError: return "切刀错误";
    case TNotReady::UnrecoverableError: return "不可恢复错误";
    case TNotReady::RecoverableError: return "可自动恢复错误";
    case TNotReady::Offline: return "离线";
  }
  return "离线";
}

const char* PortKindText(TQueueDeviceKind kind) {
  switch (kind) {
    case TQueueDeviceKind::Usb: return "USB 口";
    case TQueueDeviceKind::Parallel: return "并口";
    case TQueueDeviceKind::Serial: return "串口";
    default: return "";
  }
}

}  // namespace

std::string ReadinessText(const TPrinterState& state) {
  const std::vector<TNotReady> reasons = NotReadyReasons(state);
  if (reasons.empty()) return "就绪";
  std::string text;
  for (const TNotReady reason : reasons) {
    if (!text.empty()) text += "、";
    text += ReasonText(reason);
  }
  return text;
}

std::string IdentityText(const TPrinterIdentity& identity) {
  std::string text;
  const auto part = [&text](const char* label, const std::string& value) {
    if (value.empty()) return;
    if (!text.empty()) text += "，";
    text += label;
    text += " " + value;
  };
  part("型号", identity.Model);
  part("固件", identity.Firmware);
  part("序列号", identity.SerialNumber);
  return text.empty() ? "打印机" : text;
}

std::string ReadingPlace(const TReadingTarget& target) {
  if (target.Serial()) return "串口 " + target.Port;
  return "网口 " + (target.Queue.empty() ? target.Where() : target.Queue);
}

TStatusText ReadingText(const TStatusReading& reading) {
  const std::string place = ReadingPlace(reading.Target);
  switch (reading.Outcome) {
    case TReadingOutcome::Answered:
      return {IdentityText(reading.Identity) + "：" + ReadinessText(reading.State), !reading.Ready()};
    case TReadingOutcome::NoAnswer:
      switch (reading.Cause) {
        case TReadingCause::NothingListening:
          return {"读取状态：" + place + " 无打印机（" + reading.Target.Where() + " 拒绝连接）", true};
        case TReadingCause::NoSuchHost: return {"读取状态：" + place + " 找不到主机 " + reading.Target.Host, true};
        default: return {"读取状态：" + place + " 无应答", true};
      }
    case TReadingOutcome::BadAnswer: return {"读取状态：" + place + " 应答无效（不是打印机的应答）", true};
    case TReadingOutcome::PortError:
      switch (reading.Cause) {
        case TReadingCause::NotASerialPort: return {"读取状态：" + reading.Target.Port + " 不是串口", true};
        case TReadingCause::PortHeld: return {"读取状态：串口 " + reading.Target.Port + " 被其他程序占用", true};
        default: return {"读取状态：无法打开串口 " + reading.Target.Port, true};
      }
    case TReadingOutcome::SpoolerError:
      return {"读取状态：打印队列 " + reading.Target.Queue + " 查询失败（打印服务出错）", true};
    case TReadingOutcome::Stopped: return {"读取状态：已停止（" + place + "）", false};
    case TReadingOutcome::NoPath: break;
  }
  const std::string queue = "打印队列 " + reading.Target.Queue;
  switch (reading.Target.DeviceKind) {
    case TQueueDeviceKind::Usb:
    case TQueueDeviceKind::Parallel:
    case TQueueDeviceKind::Serial:
      return {"读取状态：" + queue + " 接在" + PortKindText(reading.Target.DeviceKind) + "上，经打印队列不能读取", true};
    case TQueueDeviceKind::Other:
      return {"读取状态：" + queue + " 不是网络打印机的端口（" + reading.Target.Device + "），不能读取", true};
    default:
      return {"读取状态：" + queue + " 的打印机地址未知，不能读取", true};
  }
}

}  // namespace talven
