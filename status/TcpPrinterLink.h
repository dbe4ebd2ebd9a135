// A printer link over a direct TCP connection to a network printer's raw port (9100),
// the same port its queue sends jobs to: the questions go out on a connection of their
// own, which carries nothing else. One file per platform (POSIX sockets, Winsock).
//
// Thread contract: made, used and destroyed on one thread. Every wait is bounded and
// looks at the stop check at least every 50 ms; the host name look-up runs on a thread of
// its own that is left behind at the stop or the bound (a name server may never answer).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "status/PrinterLink.h"

namespace talven {

enum class TConnectFailure : std::uint8_t {
  Other,       // the network failed otherwise (unreachable, no route...)
  Refused,     // something answered at the address, but nothing listens on the port
  NoSuchHost,  // the name server says the name does not exist
  TimedOut,    // no answer to the connection, or from the name server, within the bound
  Stopped,
};

struct TTcpConnectError {
  TConnectFailure Failure = TConnectFailure::Other;
  std::string Text;  // for messages: the call that failed and why
};

class TTcpPrinterLink final : public TPrinterLink {
 public:
  // Resolves `host` and connects to `port` within `timeout` (the look-up included);
  // nullptr with `error` filled when no connection could be made.
  static std::unique_ptr<TTcpPrinterLink> Connect(const std::string& host, std::uint16_t port,
                                                  std::chrono::milliseconds timeout, const TStopCheck& stop,
                                                  TTcpConnectError& error);
  ~TTcpPrinterLink() override;
  TTcpPrinterLink(const TTcpPrinterLink&) = delete;
  TTcpPrinterLink& operator=(const TTcpPrinterLink&) = delete;

  void DropInput() override;
  bool Send(std::span<const std::uint8_t> bytes) override;
  TLinkRead Receive(std::vector<std::uint8_t>& into, std::chrono::steady_clock::time_point deadline,
                    const TStopCheck& stop) override;

 private:
  struct TSocket;
  explicit TTcpPrinterLink(std::unique_ptr<TSocket> socket);
  std::unique_ptr<TSocket> socket_;
  bool closed_ = false;
};

}  // namespace talven
