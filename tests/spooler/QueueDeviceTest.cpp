#include "transport/spooler/QueueDevice.h"

#include <gtest/gtest.h>

#include <string>

namespace talven {
namespace {

using enum TQueueDeviceKind;

struct TCase {
  const char* Given;
  TQueueDeviceKind Kind;
  const char* Host = "";
  std::uint16_t Port = 0;
  const char* Description = nullptr;  // nullptr: as given
};

void Check(const TQueueDevice& device, const TCase& c) {
  EXPECT_EQ(device.Kind, c.Kind);
  EXPECT_EQ(device.Host, c.Host);
  EXPECT_EQ(device.Port, c.Port);
  EXPECT_EQ(device.Description, c.Description != nullptr ? c.Description : c.Given);
}

TEST(QueueDevice, DeviceUrisSayWhetherTheirPrinterCanBeAsked) {
  const TCase cases[] = {
      {"socket://192.0.2.10", Network, "192.0.2.10", 9100},
      {"socket://192.0.2.10:9101/?waiteof=false&contimeout=3", Network, "192.0.2.10", 9101},
      {"SOCKET://printer.example:9100", Network, "printer.example", 9100, "socket://printer.example:9100"},
      {"socket://[2001:db8::7]:9100", Network, "2001:db8::7", 9100},
      {"socket://[2001:db8::7]", Network, "2001:db8::7", 9100},
      {"socket://", Other},
      {"socket://host:0", Other},
      {"socket://host:port", Other},
      {"usb://Example/TV-80?serial=TV8024A00917", Usb},
      {"parallel:/dev/lp0", Parallel},
      {"serial:/dev/ttyS1?baud=19200", Serial},
      {"ipp://192.0.2.7/printers/pos", Other},
      {"lpd://operator:secret@192.0.2.7/queue", Other, "", 0, "lpd://192.0.2.7/queue"},
      {"socket://user@192.0.2.10:9100", Network, "192.0.2.10", 9100, "socket://192.0.2.10:9100"},
      {"", Other},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Given);
    Check(QueueDeviceFromUri(c.Given), c);
  }
}

TEST(QueueDevice, WindowsPortNamesSayWhatTheyCan) {
  const TCase cases[] = {
      {"USB001", Usb},
      {"usb002", Usb},
      {"DOT4_001", Usb},
      {"LPT1:", Parallel},
      {"LPT2", Parallel},
      {"COM3:", Serial},
      {"FILE:", Other},
      {"PORTPROMPT:", Other},
      {"WSD-8a5ba0a3-3c59-4d36-a9c3-e4d1b10a2e11", Other},
      {"socket://192.0.2.10:9100", Network, "192.0.2.10", 9100},
      // A Standard TCP/IP port keeps its address in the port monitor's settings.
      {"IP_192.0.2.10", Unknown},
      {"CUPS:4-network", Unknown},
      {"USB", Unknown},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Given);
    Check(QueueDeviceFromPortName(c.Given), c);
  }
}

}  // namespace
}  // namespace talven
