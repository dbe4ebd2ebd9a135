#include "tools/vprinter/NetworkSide.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "tools/vprinter/receiver/LoopbackListener.h"

namespace talven::vprinter {

TNetworkSide::TNetworkSide(TPrinterUnit& unit, TPrinterLog& log, TPrinterChannel::TJobEnded jobEnded)
    : unit_(unit), log_(log), jobEnded_(std::move(jobEnded)) {}

TNetworkSide::~TNetworkSide() {
  for (const auto& connection : connections_) ::close(connection->Fd);
  for (const TListener& listener : listeners_) {
    if (listener.Fd >= 0) ::close(listener.Fd);
  }
}

std::uint16_t TNetworkSide::Listen(const std::string& name, std::uint16_t port) {
  const TLoopbackListener listener = ListenOnLoopback(port);
  listeners_.push_back({listener.Fd, name, listener.Port});
  return listener.Port;
}

void TNetworkSide::GoDown() {
  if (down_ || listeners_.empty()) return;
  down_ = true;
  // The ports first: a host that sees its connection go and connects again at once must
  // find them closed.
  for (TListener& listener : listeners_) {
    if (listener.Fd >= 0) ::close(listener.Fd);
    listener.Fd = -1;
  }
  const std::size_t dropped = connections_.size();
  for (const auto& connection : connections_) {
    // What the host may still read goes first, as far as its socket takes it at once.
    if (!connection->Output.Empty()) Flush(*connection);
    connection->Channel->Drop();
    ::close(connection->Fd);
  }
  connections_.clear();
  log_.Note("vprinter: network interfaces down for the restart: " + std::to_string(dropped) +
            " connection(s) dropped, new ones refused");
}

std::vector<std::string> TNetworkSide::ComeUp() {
  std::vector<std::string> failed;
  for (TListener& listener : listeners_) {
    if (listener.Fd >= 0) continue;
    try {
      listener.Fd = ListenOnLoopback(listener.Port).Fd;
    } catch (const std::system_error& e) {
      failed.push_back(listener.Name + ": " + e.what());
    }
  }
  down_ = !failed.empty();
  return failed;
}

void TNetworkSide::AddPollFds(std::vector<pollfd>& fds) {
  firstPollIndex_ = fds.size();
  for (const TListener& listener : listeners_) {
    fds.push_back({unit_.Restarting() ? -1 : listener.Fd, POLLIN, 0});
  }
  for (const auto& connection : connections_) {
    short events = 0;
    if (connection->Channel->Room() > 0) events |= POLLIN;
    if (connection->WriteBlocked) events |= POLLOUT;
    // Skipped by poll() while there is nothing to do: a hang-up the printer does not
    // read yet must not wake it again and again.
    fds.push_back({events != 0 ? connection->Fd : -1, events, 0});
  }
  polledConnections_ = connections_.size();
}

void TNetworkSide::HandlePoll(const std::vector<pollfd>& fds) {
  std::size_t index = firstPollIndex_;
  const std::size_t listenerCount = listeners_.size();
  for (std::size_t i = 0; i < polledConnections_; ++i) {
    const pollfd& entry = fds[firstPollIndex_ + listenerCount + i];
    if (entry.fd < 0 || entry.revents == 0) continue;
    TConnection& connection = *connections_[i];
    if ((entry.revents & (POLLOUT | POLLERR | POLLHUP)) && connection.WriteBlocked) Flush(connection);
    if ((entry.revents & (POLLIN | POLLERR | POLLHUP)) && connection.Channel->Room() > 0) {
      Read(connection);
    }
  }
  // Accepted after the connections above were served, so their entries stay in step.
  for (std::size_t i = 0; i < listenerCount; ++i, ++index) {
    if (fds[index].fd >= 0 && (fds[index].revents & POLLIN)) Accept(listeners_[i]);
  }
}

void TNetworkSide::Accept(const TListener& listener) {
  for (;;) {
    const int fd = ::accept4(listener.Fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    // Answers are a few bytes that a host waits for: no waiting to fill a segment.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto connection = std::make_unique<TConnection>();
    connection->Fd = fd;
    TConnection* raw = connection.get();
    connection->Channel = std::make_unique<TPrinterChannel>(
        listener.Name, unit_, log_,
        [this, raw](const std::vector<std::uint8_t>& bytes) {
          if (!raw->Output.Add(bytes)) {
            log_.Note("vprinter: the host does not read its answers; an answer was dropped");
          }
          if (!raw->Reading) Answer(*raw);
        },
        jobEnded_);
    // One connection is one job, also when it brings no byte or only asks questions.
    connection->Channel->BeginJob();
    connections_.push_back(std::move(connection));
  }
}

void TNetworkSide::Read(TConnection& connection) {
  std::array<std::uint8_t, TPrinterChannel::kReadChunk> buffer{};
  TPrinterChannel& channel = *connection.Channel;
  connection.Reading = true;
  // A slice at a time: a long job read on leaves the other connections and the serial
  // line their turn (the rest is read at the next pass).
  const TClock::time_point sliceEnds = TClock::now() + TPrinterChannel::kReadSlice;
  while (const std::size_t room = channel.Room()) {
    if (TClock::now() >= sliceEnds) break;
    const ssize_t n = ::read(connection.Fd, buffer.data(), std::min(room, buffer.size()));
    if (n > 0) {
      // Stamped as read: a restart these bytes start lasts its full time from now.
      channel.Receive(buffer.data(), static_cast<std::size_t>(n), TClock::now());
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The end of the job, or the host reset the connection: the job has what it brought.
    channel.EndOfInput(TClock::now());
    break;
  }
  connection.Reading = false;
  Answer(connection);
}

bool TNetworkSide::CaughtUp(const TConnection& connection) {
  if (connection.Channel->InputEnded()) return true;
  // Acknowledges at once what has been read, so that a sender holding bytes back for an
  // acknowledgement sends them now and they show in the count below.
  const int on = 1;
  ::setsockopt(connection.Fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
  int waiting = 0;
  return ::ioctl(connection.Fd, FIONREAD, &waiting) == 0 && waiting == 0;
}

void TNetworkSide::Answer(TConnection& connection) {
  if (connection.Output.Empty() || connection.WriteBlocked || !CaughtUp(connection)) return;
  Flush(connection);
}

void TNetworkSide::Flush(TConnection& connection) {
  const int fd = connection.Fd;
  connection.Output.Flush([fd](const std::uint8_t* data, std::size_t size) -> std::optional<std::size_t> {
    for (;;) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      return std::nullopt;  // the host has gone: its answers go nowhere
    }
  });
  connection.WriteBlocked = !connection.Output.Empty();
}

void TNetworkSide::Sweep() {
  std::erase_if(connections_, [](const std::unique_ptr<TConnection>& connection) {
    TPrinterChannel& channel = *connection->Channel;
    if (!channel.InputEnded() || !channel.Idle() || !connection->Output.Empty()) return false;
    channel.EndJob();
    ::close(connection->Fd);
    return true;
  });
}

void TNetworkSide::ForEachChannel(const std::function<void(TPrinterChannel&)>& action) {
  for (const auto& connection : connections_) action(*connection->Channel);
}

void TNetworkSide::PowerOff(TClock::time_point now) {
  for (const auto& connection : connections_) {
    connection->Channel->PowerOff(now);
    ::close(connection->Fd);
  }
  connections_.clear();
  for (const TListener& listener : listeners_) {
    if (listener.Fd >= 0) ::close(listener.Fd);
  }
  listeners_.clear();
}

}  // namespace talven::vprinter
