#include "app/ReadingText.h"

#include <gtest/gtest.h>

#include <functional>

namespace talven {
namespace {

TStatusReading Reading(TReadingOutcome outcome, const std::function<void(TStatusReading&)>& change = {}) {
  TStatusReading reading;
  reading.Outcome = outcome;
  reading.Target.Port = "COM3";
  reading.Target.BaudRate = 9600;
  if (change) change(reading);
  return reading;
}

void FromQueue(TStatusReading& r, TQueueDeviceKind kind, const char* device) {
  r.Target.Kind = TReadingTarget::TKind::Network;
  r.Target.Queue = "POS80";
  r.Target.DeviceKind = kind;
  r.Target.Device = device;
}

TEST(ReadingText, EveryOutcomeInTheWindowsWords) {
  struct TCase {
    const char* Name;
    TStatusReading Reading;
    TStatusText Text;
  };
  const TCase cases[] = {
      {"ready, identity in part",
       Reading(TReadingOutcome::Answered, [](auto& r) { r.Identity.Model = "TV-80"; }),
       {"型号 TV-80：就绪", false}},
      {"two reasons",
       Reading(TReadingOutcome::Answered,
               [](auto& r) {
                 r.State.Online = false;
                 r.State.CoverOpen = true;
                 r.State.Paper = TPaper::Out;
               }),
       {"打印机：缺纸、开盖", true}},
      {"errors", Reading(TReadingOutcome::Answered, [](auto& r) { r.State.UnrecoverableError = true; }),
       {"打印机：不可恢复错误", true}},
      {"no answer", Reading(TReadingOutcome::NoAnswer), {"读取状态：串口 COM3 无应答", true}},
      {"no answer on the network",
       Reading(TReadingOutcome::NoAnswer,
               [](auto& r) {
                 r.Target.Kind = TReadingTarget::TKind::Network;
                 r.Target.Host = "192.0.2.10";
               }),
       {"读取状态：网口 192.0.2.10:9100 无应答", true}},
      {"nothing listening",
       Reading(TReadingOutcome::NoAnswer,
               [](auto& r) {
                 FromQueue(r, TQueueDeviceKind::Network, "socket://192.0.2.10");
                 r.Target.Host = "192.0.2.10";
                 r.Cause = TReadingCause::NothingListening;
               }),
       {"读取状态：网口 POS80 无打印机（192.0.2.10:9100 拒绝连接）", true}},
      {"no such host",
       Reading(TReadingOutcome::NoAnswer,
               [](auto& r) {
                 FromQueue(r, TQueueDeviceKind::Network, "socket://printer-3");
                 r.Target.Host = "printer-3";
                 r.Cause = TReadingCause::NoSuchHost;
               }),
       {"读取状态：网口 POS80 找不到主机 printer-3", true}},
      {"bad answer", Reading(TReadingOutcome::BadAnswer), {"读取状态：串口 COM3 应答无效（不是打印机的应答）", true}},
      {"port error", Reading(TReadingOutcome::PortError), {"读取状态：无法打开串口 COM3", true}},
      {"not a serial port",
       Reading(TReadingOutcome::PortError, [](auto& r) { r.Cause = TReadingCause::NotASerialPort; }),
       {"读取状态：COM3 不是串口", true}},
      {"port held", Reading(TReadingOutcome::PortError, [](auto& r) { r.Cause = TReadingCause::PortHeld; }),
       {"读取状态：串口 COM3 被其他程序占用", true}},
      {"spooler failed",
       Reading(TReadingOutcome::SpoolerError,
               [](auto& r) {
                 FromQueue(r, TQueueDeviceKind::Unknown, "");
                 r.Cause = TReadingCause::SpoolerFailed;
               }),
       {"读取状态：打印队列 POS80 查询失败（打印服务出错）", true}},
      {"parallel queue",
       Reading(TReadingOutcome::NoPath, [](auto& r) { FromQueue(r, TQueueDeviceKind::Parallel, "LPT1:"); }),
       {"读取状态：打印队列 POS80 接在并口上，经打印队列不能读取", true}},
      {"queue to an IPP printer",
       Reading(TReadingOutcome::NoPath,
               [](auto& r) { FromQueue(r, TQueueDeviceKind::Other, "ipp://192.0.2.7/printers/pos"); }),
       {"读取状态：打印队列 POS80 不是网络打印机的端口（ipp://192.0.2.7/printers/pos），不能读取", true}},
      {"queue whose address is not known",
       Reading(TReadingOutcome::NoPath, [](auto& r) { FromQueue(r, TQueueDeviceKind::Unknown, "CUPS:POS80"); }),
       {"读取状态：打印队列 POS80 的打印机地址未知，不能读取", true}},
      {"stopped", Reading(TReadingOutcome::Stopped), {"读取状态：已停止（串口 COM3）", false}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ReadingText(c.Reading), c.Text);
  }
}

}  // namespace
}  // namespace talven
