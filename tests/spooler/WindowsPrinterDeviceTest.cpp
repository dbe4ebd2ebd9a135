// What a Windows printer's names say stands behind it. Wine cannot make a connection to a
// shared printer nor a port of the LPR port monitor, so the judgement is tested here with
// the names Windows gives; only a real Windows station (a connection to a print server,
// an LPR port) shows that GetPrinterW gives them so.
#include "transport/spooler/WindowsPrinterDevice.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace talven {
namespace {

using enum TQueueDeviceKind;

// The station's Standard TCP/IP ports, as the port monitor keeps them.
std::optional<TStandardTcpIpPort> StationPorts(const std::string& port) {
  static const std::map<std::string, TStandardTcpIpPort> ports{
      {"IP_192.0.2.10", {1, "192.0.2.10", 9100}},
      {"POS-80", {1, "pos80.line7.example", 9101}},
      {"IP_192.0.2.11", {2, "192.0.2.11", 515}},
      {"IP_192.0.2.12", {1, "", 9100}},
      {"IP_192.0.2.13", {1, "192.0.2.13", 0}},
      // Named like an LPR port, but the monitor's settings say what it is.
      {"192.0.2.14:raw", {1, "192.0.2.14", 9100}},
  };
  const auto found = ports.find(port);
  return found != ports.end() ? std::optional(found->second) : std::nullopt;
}

TEST(WindowsPrinterDevice, ThePrintersNamesSayWhatStandsBehindIt) {
  struct TCase {
    const char* Printer;
    const char* Server;
    const char* Port;
    TQueueDeviceKind Kind;
    const char* Host = "";
    std::uint16_t TcpPort = 0;
    const char* Error = "";  // a part of the reason, "" when there is none
  };
  const TCase cases[] = {
      {"POS80", "", "IP_192.0.2.10", Network, "192.0.2.10", 9100},
      {"POS80", "", "POS-80", Network, "pos80.line7.example", 9101},
      {"POS80", "", "IP_192.0.2.10,IP_192.0.2.11", Network, "192.0.2.10", 9100},
      {"POS80", "", "USB001", Usb},
      {"POS80", "", "COM3:", Serial},
      {"POS80", "", "IP_192.0.2.11", Other, "", 0, "prints by LPR"},
      {"POS80", "", "IP_192.0.2.12", Unknown, "", 0, "names no printer address"},
      {"POS80", "", "IP_192.0.2.13", Unknown, "", 0, "names no printer address"},
      {"POS80", "", "192.0.2.14:raw", Network, "192.0.2.14", 9100},
      // Ports of the LPR port monitor are "host:queue".
      {"POS80", "", "192.0.2.20:PASSTHRU", Other, "", 0, "LPR port (queue PASSTHRU of 192.0.2.20)"},
      {"POS80", "", "printer.example:lp", Other, "", 0, "LPR port (queue lp of printer.example)"},
      // A local port that prints to another computer's share.
      {"POS80", "", "\\\\office\\pos", Other, "", 0, "shared by another computer"},
      {"POS80", "", "C:\\out\\job.prn", Other, "", 0, "prints to a file"},
      // Not LPR: a port with no queue, Wine's ports of the scheduler.
      {"POS80", "", "Ne01:", Unknown, "", 0, "not a Standard TCP/IP port"},
      {"POS80", "", "CUPS:4-network", Unknown, "", 0, "not a Standard TCP/IP port"},
      {"POS80", "", "", Unknown, "", 0, "names no port"},
      // A connection carries the print server's port name, which means nothing here: a
      // station port of the same name is another printer.
      {"\\\\printsrv\\POS80", "\\\\printsrv", "IP_192.0.2.10", Unknown, "", 0,
       "\\\\printsrv\\POS80 is a connection to a printer shared by print server \\\\printsrv"},
      {"\\\\printsrv\\POS80", "\\\\printsrv", "USB001", Unknown, "", 0, "cannot be read from this station"},
      {"\\\\printsrv\\POS80", "", "IP_192.0.2.10", Unknown, "", 0, "print server \\\\printsrv:"},
      {"\\\\printsrv.line7.example\\pos", "\\\\printsrv.line7.example", "LPT1:", Unknown, "", 0,
       "print server \\\\printsrv.line7.example:"},
      // A printer of this station opened by its full name is no connection.
      {"\\\\STATION7\\POS80", "\\\\STATION7", "IP_192.0.2.10", Network, "192.0.2.10", 9100},
      {"\\\\station7\\POS80", "", "USB001", Usb},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Printer) + " | " + c.Server + " | " + c.Port);
    const TQueueDevice device = QueueDeviceOfWindowsPrinter({c.Printer, c.Server, c.Port, "STATION7"}, StationPorts);
    EXPECT_EQ(device.Kind, c.Kind);
    EXPECT_EQ(device.Host, c.Host);
    EXPECT_EQ(device.Port, c.TcpPort);
    if (*c.Error == '\0') {
      EXPECT_EQ(device.Error, "");
    } else {
      EXPECT_NE(device.Error.find(c.Error), std::string::npos) << device.Error;
    }
    EXPECT_FALSE(device.SpoolerFailed) << "the spooler answered";
  }
}

TEST(WindowsPrinterDevice, AConnectionNamesItsPrintServerAndThePortThere) {
  const TQueueDevice device =
      QueueDeviceOfWindowsPrinter({"\\\\printsrv\\POS80", "\\\\printsrv", "IP_192.0.2.10", "STATION7"}, StationPorts);
  EXPECT_EQ(device.Description, "print server \\\\printsrv (port IP_192.0.2.10)");
  EXPECT_EQ(PrintServerOf({"\\\\printsrv\\POS80", "", "", ""}), "\\\\printsrv");
  EXPECT_EQ(PrintServerOf({"POS80", "", "", "STATION7"}), "");
}

}  // namespace
}  // namespace talven
