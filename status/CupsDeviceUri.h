// Asking a CUPS scheduler for a queue's device URI over IPP (Get-Printer-Attributes
// "device-uri") without libcups: for the Windows build, whose queues under Wine are CUPS
// queues on ports named "CUPS:queue", and for any station whose queue prints to a queue
// of a CUPS server (an IPP port, http://server:631/printers/queue), where the printer's
// own address is the server's device URI. One request over HTTP/1.1 on a TCP connection
// of its own.
//
// Thread contract: the pure parts from any thread; AskCupsDeviceUri on the thread that
// asks, bounded by its timeout and looking at the stop check at least every 50 ms.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "status/PrinterLink.h"

namespace talven {

struct TCupsQueueRef {
  std::string Host;
  std::uint16_t Port = 631;
  std::string Queue;
  bool operator==(const TCupsQueueRef&) const = default;
};

// The CUPS queue a port or device names: "CUPS:queue" on the server `cupsServer` names
// (CUPS_SERVER: "host" or "host:port"; a socket path or nothing means localhost:631),
// or an http:// or ipp:// URI of a server's /printers/queue; nullopt for anything else.
std::optional<TCupsQueueRef> CupsQueueOfPort(std::string_view port, std::string_view cupsServer);

// The whole HTTP request that asks for the queue's device URI.
std::vector<std::uint8_t> DeviceUriRequest(const TCupsQueueRef& queue);
// The device URI in a whole HTTP response to it; nullopt, with `why`, when there is none.
std::optional<std::string> DeviceUriFromResponse(std::span<const std::uint8_t> response, std::string& why);

// Bounded by `timeout` however the server sends (a byte at a time keeps nothing going).
// `unreachable` is set when the server could not be reached or gave no whole answer in
// time, as opposed to one that answered without a device URI.
std::optional<std::string> AskCupsDeviceUri(const TCupsQueueRef& queue, std::chrono::milliseconds timeout,
                                            const TStopCheck& stop, std::string& why, bool& unreachable);

}  // namespace talven
