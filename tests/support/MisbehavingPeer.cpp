#include "tests/support/MisbehavingPeer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace talven::test {

namespace {

// Until `fd` is readable (or hangs up), the stop pipe is, or `ms` pass: true for fd.
bool WaitReadable(int fd, int stop, int ms) {
  pollfd entries[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
  return ::poll(entries, 2, ms) > 0 && entries[1].revents == 0 && entries[0].revents != 0;
}

// Sends the behaviour's stream to `fd` until writing fails (the reader went) or the stop
// pipe is readable; counts what went.
void Flood(int fd, int stop, const TMisbehaviour& behaviour, std::atomic<std::uint64_t>& sent, bool socket) {
  // BytesPerWrite bytes of the stream, starting anywhere in a unit, are in here whole.
  std::vector<std::uint8_t> stream;
  while (stream.size() < behaviour.BytesPerWrite + behaviour.Unit.size()) {
    stream.insert(stream.end(), behaviour.Unit.begin(), behaviour.Unit.end());
  }
  std::size_t phase = 0;  // where in the unit the next byte is
  for (;;) {
    pollfd entries[2] = {{fd, POLLOUT, 0}, {stop, POLLIN, 0}};
    if (::poll(entries, 2, 100) < 0 || entries[1].revents != 0) return;
    if ((entries[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
    if ((entries[0].revents & POLLOUT) == 0) continue;
    const std::uint8_t* from = stream.data() + phase;
    const ssize_t n = socket ? ::send(fd, from, behaviour.BytesPerWrite, MSG_NOSIGNAL | MSG_DONTWAIT)
                             : ::write(fd, from, behaviour.BytesPerWrite);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return;
    }
    sent += static_cast<std::uint64_t>(n);
    phase = (phase + static_cast<std::size_t>(n)) % behaviour.Unit.size();
    if (behaviour.Pause.count() > 0) {
      pollfd wait{stop, POLLIN, 0};
      if (::poll(&wait, 1, static_cast<int>(behaviour.Pause.count())) > 0) return;
    }
  }
}

void MakePipe(int (&fds)[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
}

}  // namespace

// A listening socket on a free loopback port; its port number in `port`.
int ListenOnLoopback(std::uint16_t& port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on the loopback address");
  }
  port = ntohs(address.sin_port);
  return listener;
}

TMisbehavingTcpPeer::TMisbehavingTcpPeer(TMisbehaviour behaviour) : behaviour_(std::move(behaviour)) {
  MakePipe(stop_);
  listener_ = ListenOnLoopback(port_);
  thread_ = std::thread([this] { Run(); });
}

TMisbehavingTcpPeer::~TMisbehavingTcpPeer() {
  const char byte = 0;
  (void)!::write(stop_[1], &byte, 1);
  thread_.join();
  ::close(listener_);
  ::close(stop_[0]);
  ::close(stop_[1]);
}

void TMisbehavingTcpPeer::Run() {
  for (;;) {
    if (!WaitReadable(listener_, stop_[0], -1)) return;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0) continue;
    // A question first, as a printer would wait for one.
    if (WaitReadable(connection, stop_[0], 5000)) {
      std::uint8_t question[64];
      if (::recv(connection, question, sizeof question, 0) > 0) {
        ++questioned_;
        Flood(connection, stop_[0], behaviour_, sent_, true);
      }
    }
    ::close(connection);
    pollfd stop{stop_[0], POLLIN, 0};
    if (::poll(&stop, 1, 0) > 0) return;
  }
}

TFloodingPty::TFloodingPty(TMisbehaviour behaviour) : behaviour_(std::move(behaviour)) {
  MakePipe(stop_);
  char name[128];
  // Raw from the start: the line discipline must pass the flood on as it is, also while
  // no reader has the port open.
  termios raw{};
  ::cfmakeraw(&raw);
  if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0) throw std::runtime_error("openpty failed");
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  path_ = name;
  thread_ = std::thread([this] { Run(); });
}

TFloodingPty::~TFloodingPty() {
  const char byte = 0;
  (void)!::write(stop_[1], &byte, 1);
  thread_.join();
  ::close(master_);
  ::close(slave_);
  ::close(stop_[0]);
  ::close(stop_[1]);
}

void TFloodingPty::Run() {
  // The first question, then the flood; what the reader sends later is drained as it comes.
  for (;;) {
    if (!WaitReadable(master_, stop_[0], -1)) return;
    std::uint8_t question[64];
    if (::read(master_, question, sizeof question) > 0) break;
  }
  Flood(master_, stop_[0], behaviour_, sent_, false);
}

TSlowReceiver::TSlowReceiver(std::size_t bytesPerSecond) : bytesPerSecond_(bytesPerSecond) {
  MakePipe(stop_);
  listener_ = ListenOnLoopback(port_);
  thread_ = std::thread([this] { Run(); });
}

TSlowReceiver::~TSlowReceiver() {
  const char byte = 0;
  (void)!::write(stop_[1], &byte, 1);
  thread_.join();
  ::close(listener_);
  ::close(stop_[0]);
  ::close(stop_[1]);
}

void TSlowReceiver::Run() {
  for (;;) {
    if (!WaitReadable(listener_, stop_[0], -1)) return;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    // A small receive buffer, so that the sender waits on this pace, not on the kernel's.
    const int small = 4096;
    ::setsockopt(connection, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::size_t slice = std::max<std::size_t>(1, bytesPerSecond_ / 10);
    std::vector<std::uint8_t> buffer(slice);
    for (;;) {
      if (!WaitReadable(connection, stop_[0], 100)) {
        pollfd stop{stop_[0], POLLIN, 0};
        if (::poll(&stop, 1, 0) > 0) break;
        continue;
      }
      const ssize_t n = ::recv(connection, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      received_ += static_cast<std::uint64_t>(n);
      pollfd wait{stop_[0], POLLIN, 0};
      if (::poll(&wait, 1, 100) > 0) break;
    }
    ::close(connection);
  }
}

}  // namespace talven::test
