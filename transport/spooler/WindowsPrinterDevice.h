// What stands behind a winspool printer, judged from the names GetPrinterW (level 2)
// gives it and, for a Standard TCP/IP port, the port monitor's settings. Pure: the
// registry is read by the caller, so that every case is tested on any platform.
//
// A connection to a shared printer ("\\server\queue") carries the print server's port
// name, which means nothing on this station: a local port of the same name is another
// printer. Its address lies in the server's port settings, which an operator has no
// rights to read, so a connection is recognised and named, not followed.
//
// Thread contract: pure functions; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "transport/spooler/QueueDevice.h"

namespace talven {

// As GetPrinterW gives them, in UTF-8.
struct TWindowsPrinterNames {
  std::string Printer;        // pPrinterName (or the name it was opened by)
  std::string Server;         // pServerName: "\\server" for a connection, empty for a local printer
  std::string Port;           // pPortName: a printer pool's ports are separated by commas
  std::string LocalComputer;  // this station's name: a local printer opened as "\\NAME\queue" names it
};

// A Standard TCP/IP port's settings (the port monitor's registry values).
struct TStandardTcpIpPort {
  std::uint32_t Protocol = 0;     // 1 raw TCP, 2 LPR
  std::string Host;               // HostName, else IPAddress
  std::uint32_t PortNumber = 9100;
};
// The settings of the Standard TCP/IP port of this name; nullopt when there is none.
using TStandardTcpIpLookup = std::function<std::optional<TStandardTcpIpPort>(const std::string& port)>;

// The print server of a connection ("\\server"), from its server name or its printer
// name; empty for a printer of this station.
std::string PrintServerOf(const TWindowsPrinterNames& names);

// Kind Network with the printer's address for a Standard TCP/IP port that prints raw;
// Usb, Parallel, Serial from the port's name; Other, with the reason in Error, for a
// port that is not the printer's raw port (LPR: a Standard TCP/IP port set to LPR, or a
// port of the LPR port monitor, named "host:queue"; a port that prints to another
// computer's share, a file, ...); Unknown, with the reason in Error, for a connection
// and for a port whose address this station cannot know. SpoolerFailed stays false.
TQueueDevice QueueDeviceOfWindowsPrinter(const TWindowsPrinterNames& names, const TStandardTcpIpLookup& standardPort);

}  // namespace talven
