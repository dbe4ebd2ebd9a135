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

#include "status/BoundedCall.h"
#include "status/TcpPrinterLink.h"

namespace talven {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The longest a wait goes without looking at the stop check.
constexpr auto kSlice = 50ms;
// A question is a few bytes; a printer that does not take them in this long is gone.
constexpr auto kSendBound = 2s;
// Far more than a printer queues unasked between two questions.
constexpr std::size_t kMostDropped = 64 * 1024;

int SliceUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds>(left, 0ms, kSlice).count());
}

std::string ErrnoText(const char* call, int error) { return std::string(call) + ": " + std::strerror(error); }

using TAddresses = std::shared_ptr<addrinfo>;

TAddresses Owned(addrinfo* list) {
  return TAddresses(list, [](addrinfo* addresses) {
    if (addresses != nullptr) ::freeaddrinfo(addresses);
  });
}

struct TLookup {
  TAddresses Found;  // null when the look-up failed: Error says why
  TTcpConnectError Error;
};

TLookup Failed(TConnectFailure failure, std::string text) { return {nullptr, {failure, std::move(text)}}; }

// A numeric address needs no name server; a name is looked up on a thread of its own,
// since getaddrinfo cannot be interrupted and a name server may never answer.
TLookup LookUp(const std::string& host, std::uint16_t port, Clock::time_point deadline, const TStopCheck& stop) {
  const std::string service = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
  addrinfo* numeric = nullptr;
  if (const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &numeric); status != EAI_NONAME) {
    if (status == 0) return {Owned(numeric), {}};
    return Failed(TConnectFailure::Other, "cannot resolve " + host + ": " + ::gai_strerror(status));
  }
  struct TAnswer {
    int Status = 0;
    TAddresses Found;
  };
  const TBounded<TAnswer> asked = RunBounded<TAnswer>(
      [host, service] {
        addrinfo named{};
        named.ai_family = AF_UNSPEC;
        named.ai_socktype = SOCK_STREAM;
        named.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
        addrinfo* found = nullptr;
        const int status = ::getaddrinfo(host.c_str(), service.c_str(), &named, &found);
        return TAnswer{status, Owned(status == 0 ? found : nullptr)};
      },
      deadline, stop);
  switch (asked.End) {
    case TBoundedEnd::Done: break;
    case TBoundedEnd::Stopped: return Failed(TConnectFailure::Stopped, "stopped");
    case TBoundedEnd::TimedOut:
      return Failed(TConnectFailure::TimedOut, "cannot resolve " + host + ": no answer from the name server in time");
    case TBoundedEnd::NotStarted: return Failed(TConnectFailure::Other, "cannot resolve " + host + ": no thread for it");
  }
  const int status = asked.Result->Status;
  if (status == 0) return {asked.Result->Found, {}};
  const bool none = status == EAI_NONAME || status == EAI_NODATA;
  return Failed(none ? TConnectFailure::NoSuchHost : TConnectFailure::Other,
                "cannot resolve " + host + ": " + ::gai_strerror(status));
}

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
  const auto deadline = Clock::now() + timeout;
  const TLookup lookup = LookUp(host, port, deadline, stop);
  if (!lookup.Found) {
    error = lookup.Error;
    return nullptr;
  }
  std::unique_ptr<TSocket> connected;
  for (const addrinfo* address = lookup.Found.get(); address != nullptr && !connected; address = address->ai_next) {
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
        error = {TConnectFailure::Stopped, "stopped"};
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
      error.Failure = result == ECONNREFUSED ? TConnectFailure::Refused
                      : result == ETIMEDOUT  ? TConnectFailure::TimedOut
                                             : TConnectFailure::Other;
      error.Text = ErrnoText("connect", result);
    }
  }
  if (!connected) return nullptr;
  // Questions are a few bytes each and want their answer now.
  const int on = 1;
  ::setsockopt(connected->Fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return std::unique_ptr<TTcpPrinterLink>(new TTcpPrinterLink(std::move(connected)));
}

void TTcpPrinterLink::DropInput() {
  std::uint8_t buffer[512];
  // What is there now, not what a peer that never stops sending keeps adding.
  for (std::size_t dropped = 0; dropped < kMostDropped;) {
    const ssize_t n = ::recv(socket_->Fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      dropped += static_cast<std::size_t>(n);
      continue;
    }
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
    if (stop && stop()) return TLinkRead::Stopped;
    if (Clock::now() >= deadline) return TLinkRead::TimedOut;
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
    pollfd entry{socket_->Fd, POLLIN, 0};
    ::poll(&entry, 1, SliceUntil(deadline));
  }
}

}  // namespace talven
