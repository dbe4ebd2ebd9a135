// TPrinterLink: a line to a printer that can answer, as the status reading sees it: drop
// what came unasked, send a question, wait a bounded time for bytes. A serial port and a
// direct TCP connection are two such lines.
//
// Thread contract: a link belongs to the thread that made it, for its whole life; the
// stop check is called on that thread and may read state other threads set.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace talven {

// True once whoever started the reading wants it to end now.
using TStopCheck = std::function<bool()>;

enum class TLinkRead : std::uint8_t {
  Data,      // bytes were added
  TimedOut,  // none came before the deadline
  Closed,    // the line went away (the peer closed, the port failed)
  Stopped,   // the stop check said so
};

class TPrinterLink {
 public:
  virtual ~TPrinterLink() = default;
  // Drops whatever has arrived and not been taken, so that it is not read as an answer.
  virtual void DropInput() = 0;
  // False when the bytes could not be handed to the line.
  virtual bool Send(std::span<const std::uint8_t> bytes) = 0;
  // Waits until bytes arrive (appended to `into`), the deadline passes or `stop` says so.
  // The stop and the deadline are looked at before any bytes are taken, so a peer that
  // never stops sending holds no reading past either.
  virtual TLinkRead Receive(std::vector<std::uint8_t>& into, std::chrono::steady_clock::time_point deadline,
                            const TStopCheck& stop) = 0;
};

}  // namespace talven
