// What stands behind a spooler queue, as far as a status reading cares: a network
// printer's raw port can be asked directly; a USB, parallel or serial port through the
// spooler cannot answer (the spooler only sends), and other devices are not known to.
// Plain values and pure parsers; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace talven {

enum class TQueueDeviceKind : std::uint8_t {
  Unknown,   // the spooler could not be asked, or does not say
  Network,   // a raw TCP printer port: Host and Port
  Usb,
  Parallel,
  Serial,
  Other,     // another protocol (IPP, LPD, a file...): not the printer's raw port
};

struct TQueueDevice {
  TQueueDeviceKind Kind = TQueueDeviceKind::Unknown;
  std::string Host;
  std::uint16_t Port = 0;
  // What the spooler calls the device (a device URI, a port name), for messages.
  std::string Description;
  // Why it is Unknown, when it could not be asked.
  std::string Error;
  // The spooler itself failed or did not answer in time (Error says how), as opposed to a
  // queue whose device says nothing of an address: the reading then failed on the spooler.
  bool SpoolerFailed = false;
};

// A CUPS device URI: "socket://host[:port][/?options]" is a network printer (port 9100
// when none is given); "usb:", "parallel:", "serial:" say so; anything else is Other.
// Credentials in the URI are never kept in Description.
TQueueDevice QueueDeviceFromUri(std::string_view uri);

// A Windows port name as printers carry it: "USB001", "LPT1:", "COM3:" and the like, or a
// device URI (some spoolers name ports by it); nullopt-like Unknown for a name that says
// nothing of its own (a Standard TCP/IP port, whose address lies in the port monitor's
// settings).
TQueueDevice QueueDeviceFromPortName(std::string_view port);

// "USB", "parallel", ...: the kind as the window and talven-cli name it.
const char* DeviceKindName(TQueueDeviceKind kind);

}  // namespace talven
