// Which bytes each of the station's actions sends and under which job name. The window's
// handlers and talven-cli both take them from here, so the two cannot drift apart.
// Constant data; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "procedures/Commands.h"

namespace talven {

inline constexpr const char* FirmwareJobName = "更新程序";
// A serial transfer is no spooler job; the name only tells it apart in the station log.
inline constexpr const char* SerialPrintJobName = "串口打印";
inline constexpr const char* CutterTestJobName = "Cutter Test";
inline constexpr const char* ContinuousCutterJobName = "Cutter_Continuous";
inline constexpr const char* RestartJobName = "Reset_Printer";

// The four spooler print tests: the file, then the drawer kick, as one job on the test's
// own queue.
struct TPrintTest {
  std::string_view Key;  // as talven-cli names it
  const char* JobName;
  const char* Interface;  // the station log's word for the queue the job goes to
};
inline constexpr TPrintTest ParallelPrintTest{"parallel", "并口打印", "parallel"};
inline constexpr TPrintTest UsbPrintTest{"usb", "USB打印", "usb"};
inline constexpr TPrintTest NetworkPrintTest{"network", "网口打印", "network"};
// Its button sits on the fourth panel, but it prints through the firmware queue.
inline constexpr TPrintTest BlackBlockPrintTest{"black-block", "黑块测试", "firmware"};
inline constexpr std::array<TPrintTest, 4> PrintTests{ParallelPrintTest, UsbPrintTest, NetworkPrintTest,
                                                      BlackBlockPrintTest};

// The device tests: one short command over the serial port, then the same bytes as a job
// on the firmware queue. Three of the four share the job name "Cutter_Continuous", as
// the printers' test rigs have always seen them.
struct TDeviceTest {
  std::string_view Key;
  std::span<const std::uint8_t> Command;
  const char* JobName;
};
inline constexpr TDeviceTest FeedTest{"feed", FeedCommand, "Feed_Test"};
inline constexpr TDeviceTest BuzzerTest{"buzzer", BuzzerCommand, ContinuousCutterJobName};
inline constexpr TDeviceTest CutterTest{"cutter", CutterCommand, ContinuousCutterJobName};
inline constexpr TDeviceTest DrawerTest{"drawer", DrawerKickTrailer, ContinuousCutterJobName};
inline constexpr std::array<TDeviceTest, 4> DeviceTests{FeedTest, BuzzerTest, CutterTest, DrawerTest};

}  // namespace talven
