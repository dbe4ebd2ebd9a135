#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>

#include "common/Win32Error_win32.h"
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

timeval SliceUntil(Clock::time_point deadline) {
  const auto left = std::clamp<std::chrono::milliseconds>(
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()), 0ms, kSlice);
  return timeval{0, static_cast<long>(left.count() * 1000)};
}

std::string SocketErrorText(const char* call, int code) {
  return std::string(call) + ": " + TWin32Error{call, static_cast<std::uint32_t>(code)}.Message();
}

// Winsock wants starting once per process; it stays up until the process ends.
bool StartWinsock(std::string& error) {
  static std::once_flag once;
  static int status = 0;
  std::call_once(once, [] {
    WSADATA data;
    status = ::WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (status != 0) error = SocketErrorText("WSAStartup", status);
  return status == 0;
}

// Waits up to one slice for the socket to be writable (or its connect to fail) or readable.
bool WaitFor(SOCKET s, bool write, Clock::time_point deadline) {
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  FD_SET(s, &failed);
  timeval slice = SliceUntil(deadline);
  // A failed connect shows in the exception set, not the write set.
  return ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, write ? &failed : nullptr, &slice) > 0;
}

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

addrinfo Hints(int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = flags;
  return hints;
}

// A numeric address needs no name server; a name is looked up on a thread of its own,
// since getaddrinfo cannot be interrupted and a name server may never answer.
TLookup LookUp(const std::string& host, std::uint16_t port, Clock::time_point deadline, const TStopCheck& stop) {
  const std::string service = std::to_string(port);
  const addrinfo numericHints = Hints(AI_NUMERICSERV | AI_NUMERICHOST);
  addrinfo* numeric = nullptr;
  if (const int status = ::getaddrinfo(host.c_str(), service.c_str(), &numericHints, &numeric);
      status != WSAHOST_NOT_FOUND) {
    if (status == 0) return {Owned(numeric), {}};
    return Failed(TConnectFailure::Other, "cannot resolve " + host + ": " + SocketErrorText("getaddrinfo", status));
  }
  struct TAnswer {
    int Status = 0;
    TAddresses Found;
  };
  const TBounded<TAnswer> asked = RunBounded<TAnswer>(
      [host, service] {
        const addrinfo hints = Hints(AI_NUMERICSERV);
        addrinfo* found = nullptr;
        const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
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
  const bool none = status == WSAHOST_NOT_FOUND || status == WSANO_DATA;
  return Failed(none ? TConnectFailure::NoSuchHost : TConnectFailure::Other,
                "cannot resolve " + host + ": " + SocketErrorText("getaddrinfo", status));
}

}  // namespace

struct TTcpPrinterLink::TSocket {
  explicit TSocket(SOCKET socket) : Handle(socket) {}
  ~TSocket() { ::closesocket(Handle); }
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;
  SOCKET Handle;
};

TTcpPrinterLink::TTcpPrinterLink(std::unique_ptr<TSocket> socket) : socket_(std::move(socket)) {}
TTcpPrinterLink::~TTcpPrinterLink() = default;

std::unique_ptr<TTcpPrinterLink> TTcpPrinterLink::Connect(const std::string& host, std::uint16_t port,
                                                          std::chrono::milliseconds timeout, const TStopCheck& stop,
                                                          TTcpConnectError& error) {
  error = {};
  if (!StartWinsock(error.Text)) return nullptr;
  const auto deadline = Clock::now() + timeout;
  const TLookup lookup = LookUp(host, port, deadline, stop);
  if (!lookup.Found) {
    error = lookup.Error;
    return nullptr;
  }
  std::unique_ptr<TSocket> connected;
  for (const addrinfo* address = lookup.Found.get(); address != nullptr && !connected; address = address->ai_next) {
    const SOCKET s = ::socket(address->ai_family, address->ai_socktype, address->ai_protocol);
    if (s == INVALID_SOCKET) {
      error.Text = SocketErrorText("socket", ::WSAGetLastError());
      continue;
    }
    auto socket = std::make_unique<TSocket>(s);
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    int result = 0;
    if (::connect(s, address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0) result = ::WSAGetLastError();
    while (result == WSAEWOULDBLOCK || result == WSAEINPROGRESS) {
      if (stop && stop()) {
        error = {TConnectFailure::Stopped, "stopped"};
        return nullptr;
      }
      if (Clock::now() >= deadline) {
        result = WSAETIMEDOUT;
        break;
      }
      if (WaitFor(s, true, deadline)) {
        int code = 0;
        int length = sizeof code;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &length);
        result = code;
      }
    }
    if (result == 0) {
      connected = std::move(socket);
    } else {
      error.Failure = result == WSAECONNREFUSED ? TConnectFailure::Refused
                      : result == WSAETIMEDOUT  ? TConnectFailure::TimedOut
                                                : TConnectFailure::Other;
      error.Text = SocketErrorText("connect", result);
    }
  }
  if (!connected) return nullptr;
  // Questions are a few bytes each and want their answer now.
  const BOOL on = TRUE;
  ::setsockopt(connected->Handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return std::unique_ptr<TTcpPrinterLink>(new TTcpPrinterLink(std::move(connected)));
}

void TTcpPrinterLink::DropInput() {
  char buffer[512];
  // What is there now, not what a peer that never stops sending keeps adding.
  for (std::size_t dropped = 0; dropped < kMostDropped;) {
    const int n = ::recv(socket_->Handle, buffer, sizeof buffer, 0);
    if (n > 0) {
      dropped += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) closed_ = true;
    return;
  }
}

bool TTcpPrinterLink::Send(std::span<const std::uint8_t> bytes) {
  if (closed_) return false;
  const auto deadline = Clock::now() + kSendBound;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const int n = ::send(socket_->Handle, reinterpret_cast<const char*>(bytes.data() + done),
                         static_cast<int>(bytes.size() - done), 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n == SOCKET_ERROR && ::WSAGetLastError() != WSAEWOULDBLOCK) return false;
    if (Clock::now() >= deadline) return false;
    WaitFor(socket_->Handle, true, deadline);
  }
  return true;
}

TLinkRead TTcpPrinterLink::Receive(std::vector<std::uint8_t>& into, Clock::time_point deadline,
                                   const TStopCheck& stop) {
  if (closed_) return TLinkRead::Closed;
  for (;;) {
    if (stop && stop()) return TLinkRead::Stopped;
    if (Clock::now() >= deadline) return TLinkRead::TimedOut;
    char buffer[512];
    const int n = ::recv(socket_->Handle, buffer, sizeof buffer, 0);
    if (n > 0) {
      into.insert(into.end(), buffer, buffer + n);
      return TLinkRead::Data;
    }
    if (n == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK) {
      closed_ = true;
      return TLinkRead::Closed;
    }
    WaitFor(socket_->Handle, false, deadline);
  }
}

}  // namespace talven
