#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "status/TcpPrinterLink.h"

namespace talven {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The longest a wait goes without looking at the stop check.
constexpr auto kSlice = 50ms;
// A question is a few bytes; a printer that does not take them in this long is gone.
constexpr auto kSendBound = 2s;

int SliceUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds>(left, 0ms, kSlice).count());
}

std::string ErrnoText(const char* call, int error) { return std::string(call) + ": " + std::strerror(error); }

}  // namespace

struct TTcpPrinterLink::TSocket {
  explicit TSocket(int fd) : Fd(fd) {}
  ~TSocket() { ::close(Fd); }
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;
  int Fd;
};

TTcpPrinterLink::TTcpPrinterLink(std::unique_ptr<TSocket> socket) : socket_(std::move(socket)) {}
TTcpPrinterLink::~TTcpPrinterLink() = default;

std::unique_ptr<TTcpPrinterLink> TTcpPrinterLink::Connect(const std::string& host, std::uint16_t port,
                                                          std::chrono::milliseconds timeout, const TStopCheck& stop,
                                                          TTcpConnectError& error) {
  error = {};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); status != 0) {
    error.Text = "cannot resolve " + host + ": " + ::gai_strerror(status);
    return nullptr;
  }
  const auto deadline = Clock::now() + timeout;
  std::unique_ptr<TSocket> connected;
  for (const addrinfo* address = found; address != nullptr && !connected; address = address->ai_next) {
    const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                            address->ai_protocol);
    if (fd < 0) {
      error.Text = ErrnoText("socket", errno);
      continue;
    }
    auto socket = std::make_unique<TSocket>(fd);
    int result = ::connect(fd, address->ai_addr, address->ai_addrlen) == 0 ? 0 : errno;
    while (result == EINPROGRESS || result == EINTR) {
      if (stop && stop()) {
        error = {false, true, "stopped"};
        ::freeaddrinfo(found);
        return nullptr;
      }
      if (Clock::now() >= deadline) {
        result = ETIMEDOUT;
        break;
      }
      pollfd entry{fd, POLLOUT, 0};
      if (::poll(&entry, 1, SliceUntil(deadline)) > 0) {
        socklen_t length = sizeof result;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length) != 0) result = errno;
      }
    }
    if (result == 0) {
      connected = std::move(socket);
    } else {
      error.Refused = result == ECONNREFUSED;
      error.Text = ErrnoText("connect", result);
    }
  }
  ::freeaddrinfo(found);
  if (!connected) return nullptr;
  // Questions are a few bytes each and want their answer now.
  const int on = 1;
  ::setsockopt(connected->Fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return std::unique_ptr<TTcpPrinterLink>(new TTcpPrinterLink(std::move(connected)));
}

void TTcpPrinterLink::DropInput() {
  std::uint8_t buffer[512];
  for (;;) {
    const ssize_t n = ::recv(socket_->Fd, buffer, sizeof buffer, 0);
    if (n > 0) continue;
    if (n == 0) closed_ = true;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

bool TTcpPrinterLink::Send(std::span<const std::uint8_t> bytes) {
  if (closed_) return false;
  const auto deadline = Clock::now() + kSendBound;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(socket_->Fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    if (Clock::now() >= deadline) return false;
    pollfd entry{socket_->Fd, POLLOUT, 0};
    ::poll(&entry, 1, SliceUntil(deadline));
  }
  return true;
}

TLinkRead TTcpPrinterLink::Receive(std::vector<std::uint8_t>& into, Clock::time_point deadline,
                                   const TStopCheck& stop) {
  if (closed_) return TLinkRead::Closed;
  for (;;) {
    std::uint8_t buffer[512];
    const ssize_t n = ::recv(socket_->Fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      into.insert(into.end(), buffer, buffer + n);
      return TLinkRead::Data;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      closed_ = true;
      return TLinkRead::Closed;
    }
    if (stop && stop()) return TLinkRead::Stopped;
    if (Clock::now() >= deadline) return TLinkRead::TimedOut;
    pollfd entry{socket_->Fd, POLLIN, 0};
    ::poll(&entry, 1, SliceUntil(deadline));
  }
}

}  // namespace talven
