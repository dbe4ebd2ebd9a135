// TNetworkSide: the printer's network interfaces, each a loopback TCP port spoken to the
// way a network receipt printer's raw port is: one connection is one job, and the job
// ends when the host has closed its side and everything it sent has been printed. The
// printer answers on the same connection, at once, while the connection stays open; a
// host may ask and read answers for as long as it likes.
//
// Each connection is read a slice at a time, so that a long job leaves the others their
// turn. While the receive buffer is full (print data held), the socket is not read, so the
// host's bytes wait in its send buffer and its writes block. A restart takes the network
// interface down as a real printer's does: every connection is dropped (its job ends
// with what it brought) and the ports are closed, so a new connection is refused, until
// the restart is over and they listen again on the same ports.
//
// Answers go out once the printer has read everything the host has sent so far. A host
// that asks and waits gets its answer at once; a host that sends a job and closes without
// waiting for the printer (the spooler's socket backend with waiteof=false) may still have
// the job's tail in its own send buffer, and data arriving at a closed socket makes its
// system reset the connection and drop that tail. Answers to such a job go out when the
// printer has caught up with it, at the latest at its end, when they can harm nothing.
//
// Thread contract: one thread (the virtual printer's event loop) owns it.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/vprinter/OutputQueue.h"
#include "tools/vprinter/PrinterChannel.h"

namespace talven::vprinter {

class TNetworkSide {
 public:
  TNetworkSide(TPrinterUnit& unit, TPrinterLog& log, TPrinterChannel::TJobEnded jobEnded);
  // Closes every socket; call PowerOff first for the jobs to be reported.
  ~TNetworkSide();
  TNetworkSide(const TNetworkSide&) = delete;
  TNetworkSide& operator=(const TNetworkSide&) = delete;

  // Listens on 127.0.0.1:`port` (0 picks a free port) for the interface `name`; returns
  // the bound port. Throws std::system_error.
  std::uint16_t Listen(const std::string& name, std::uint16_t port);

  // Appends the poll entries; HandlePoll reads their results back from the same places.
  void AddPollFds(std::vector<pollfd>& fds);
  void HandlePoll(const std::vector<pollfd>& fds);
  // Ends the jobs of connections that are done and closes them.
  void Sweep();
  // The printer restarts: every connection is dropped and the ports closed.
  void GoDown();
  // The restart is over: listens again on every port (a port some other program took
  // meanwhile is tried again at the next call). Returns the names of the interfaces that
  // could not listen again, each with the reason.
  std::vector<std::string> ComeUp();
  bool Down() const { return down_; }
  void ForEachChannel(const std::function<void(TPrinterChannel&)>& action);
  // Switched off: every open connection's job ends with what it brought, and every
  // socket is closed, so later connections are refused.
  void PowerOff(TClock::time_point now);

 private:
  struct TListener {
    int Fd;
    std::string Name;
    std::uint16_t Port;
  };
  struct TConnection {
    int Fd = -1;
    TOutputQueue Output;
    std::unique_ptr<TPrinterChannel> Channel;
    bool Reading = false;       // answers made while reading wait for the end of the read
    bool WriteBlocked = false;  // the socket took no more: wait for it to be writable
  };

  void Accept(const TListener& listener);
  void Read(TConnection& connection);
  // Nothing from the host waits unread: answers may go out.
  static bool CaughtUp(const TConnection& connection);
  static void Answer(TConnection& connection);
  static void Flush(TConnection& connection);

  TPrinterUnit& unit_;
  TPrinterLog& log_;
  TPrinterChannel::TJobEnded jobEnded_;
  std::vector<TListener> listeners_;
  std::vector<std::unique_ptr<TConnection>> connections_;
  std::size_t firstPollIndex_ = 0;
  std::size_t polledConnections_ = 0;
  bool down_ = false;
};

}  // namespace talven::vprinter
