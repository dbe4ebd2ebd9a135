// TVirtualSerialPort: the printer's serial side on a pseudo-terminal. The printer holds
// the master; the slave is the "port" the tool under test opens, reached through a
// symlink such as /tmp/run/ttyVPRN0 so the tool never sees the machine's real ports.
//
// One slave descriptor stays open here for the port's lifetime: without it, every
// close by the tool under test would leave the master with EIO and a poll that never
// sleeps again (POLLHUP) until someone reopens the slave.
//
// Thread contract: one thread owns the port; MasterFd may be polled from that thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace talven::vprinter {

class TVirtualSerialPort {
 public:
  // Makes the pseudo-terminal (raw, so bytes pass unchanged before the opener sets its
  // own line state, and at `rate`, so an opener that sets none finds the printer's) and
  // the symlink `link` to its slave. A stale symlink at `link` is replaced; anything else
  // there is left alone and is an error. Throws std::system_error; a failure leaves
  // nothing behind.
  TVirtualSerialPort(const std::filesystem::path& link, unsigned rate);
  // Closes both ends and removes the symlink if it still points at this port's slave.
  ~TVirtualSerialPort();
  TVirtualSerialPort(const TVirtualSerialPort&) = delete;
  TVirtualSerialPort& operator=(const TVirtualSerialPort&) = delete;

  int MasterFd() const { return master_; }
  const std::string& SlavePath() const { return slavePath_; }
  const std::filesystem::path& Link() const { return link_; }

  // Bytes waiting on the master, without blocking: 0 when none. Throws std::system_error
  // on a read error.
  std::size_t Read(std::uint8_t* buffer, std::size_t size);
  // Writes to the master without blocking, so the bytes reach whoever reads the slave;
  // returns how many were taken, 0 when the line is full. Throws std::system_error on a
  // write error. Bytes that nobody reads wait in the slave's input until an opener
  // purges them, as the station's serial component does on opening a port.
  std::size_t Write(const std::uint8_t* data, std::size_t size);

  // The rate the line is set to now (by whoever opened it last): the sender's.
  std::optional<unsigned> LineRate() const;

  // Clears the exclusive-use mark an opener may have set. On a pseudo-terminal the mark
  // outlives the opener's close (the master keeps the terminal alive), so without this
  // an ordinary user could open the port only once.
  void ReleaseExclusiveUse();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
  std::filesystem::path link_;
};

}  // namespace talven::vprinter
