// Where a status reading goes: a serial port at a baud rate, or a printer's raw TCP port
// (given, or found behind a network queue). Plain values and a pure parser; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "transport/spooler/QueueDevice.h"

namespace talven {

// The raw port that network receipt printers listen on.
inline constexpr std::uint16_t kRawPrinterPort = 9100;

struct TReadingTarget {
  enum class TKind : std::uint8_t { Serial, Network };
  TKind Kind = TKind::Serial;
  // Serial: the port as listed (the log's name for it) and the path the component opens.
  std::string Port;
  std::string PortPath;
  std::uint32_t BaudRate = 0;
  // Network: the printer's address, and the queue it was found behind ("" when given).
  std::string Host;
  std::uint16_t TcpPort = kRawPrinterPort;
  std::string Queue;
  // Behind a queue: what the spooler says stands there (its device URI or port name).
  TQueueDeviceKind DeviceKind = TQueueDeviceKind::Unknown;
  std::string Device;

  bool Serial() const { return Kind == TKind::Serial; }
  // "ttyUSB0" or "192.0.2.10:9100", for messages.
  std::string Where() const;
};

struct THostPort {
  std::string Host;
  std::uint16_t Port = kRawPrinterPort;
};

// "host", "host:port", "[v6 address]:port" or a bare IPv6 address; nullopt for an empty
// host or a port outside 1 to 65535.
std::optional<THostPort> ParseHostPort(std::string_view text);

}  // namespace talven
