// TSerialSide: the printer's serial interface on its pseudo-terminal. A serial line has
// no end of job, and the tool under test closes the port right after sending, so a job
// runs from its first byte to the first silence of the gap's length once everything it
// brought has been printed. Answers go back on the line. The automatic status setting
// belongs to the line, not to one job, as on a real serial printer.
//
// The printer runs at its rate; the pseudo-terminal shows the rate its opener set. Bytes
// sent at another rate reach a real printer as garbage: here each is FF, and so is each
// byte of its answers, and the job's log says so once. With pacing the line is read no
// faster than its rate carries bytes, ten bits a byte.
//
// Thread contract: one thread (the virtual printer's event loop) owns it.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tools/vprinter/Options.h"
#include "tools/vprinter/OutputQueue.h"
#include "tools/vprinter/PrinterChannel.h"
#include "tools/vprinter/VirtualSerialPort.h"

namespace talven::vprinter {

class TSerialSide {
 public:
  // Makes the pseudo-terminal; throws std::system_error as TVirtualSerialPort does.
  TSerialSide(const TSerialInterface& options, std::chrono::milliseconds gap, unsigned rate, bool pace,
              TPrinterUnit& unit, TPrinterLog& log, TPrinterChannel::TJobEnded jobEnded);

  unsigned Rate() const { return rate_; }
  void SetRate(unsigned rate) { rate_ = rate; }

  const TVirtualSerialPort& Port() const { return port_; }
  TPrinterChannel& Channel() { return *channel_; }

  // Appends the line's poll entry (ignored while there is nothing to read or write);
  // HandlePoll reads its result back from the same place.
  void AddPollFds(std::vector<pollfd>& fds);
  // Throws std::runtime_error when the pseudo-terminal fails.
  void HandlePoll(const std::vector<pollfd>& fds);
  // Milliseconds until the open job may end or the paced line may be read again, for
  // poll(); -1 when nothing is due.
  int PollTimeout(TClock::time_point now) const;
  void EndJobAfterGap(TClock::time_point now);
  void PowerOff(TClock::time_point now);

 private:
  void Flush();
  // The rate the line is set to now, the sender's.
  unsigned LineRate() const;
  // The line's rate when it is not the printer's; nullopt when they agree.
  std::optional<unsigned> ForeignRate() const;
  // How many bytes the paced line has carried by `now` and the printer not yet read.
  std::size_t PacedRoom(TClock::time_point now, unsigned lineRate) const;

  std::chrono::milliseconds gap_;
  unsigned rate_;
  bool pace_;
  // Paced: a stretch of bytes read since paceStart_, while the line kept carrying them.
  bool pacing_ = false;
  TClock::time_point paceStart_{};
  std::uint64_t pacedBytes_ = 0;
  std::optional<unsigned> reportedRate_;  // the foreign rate the open job's log names
  TPrinterUnit& unit_;
  TPrinterLog& log_;
  TVirtualSerialPort port_;
  TOutputQueue output_;
  std::unique_ptr<TPrinterChannel> channel_;
  TClock::time_point lastByte_;
  bool held_ = false;  // the open job was held: its gap starts again when it is not
  std::size_t pollIndex_ = 0;
};

}  // namespace talven::vprinter
