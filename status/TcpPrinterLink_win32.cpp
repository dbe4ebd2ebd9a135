#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>

#include "common/Win32Error_win32.h"
#include "status/TcpPrinterLink.h"

namespace talven {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The longest a wait goes without looking at the stop check.
constexpr auto kSlice = 50ms;
// A question is a few bytes; a printer that does not take them in this long is gone.
constexpr auto kSendBound = 2s;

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
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); status != 0) {
    error.Text = "cannot resolve " + host + ": " + SocketErrorText("getaddrinfo", status);
    return nullptr;
  }
  const auto deadline = Clock::now() + timeout;
  std::unique_ptr<TSocket> connected;
  for (const addrinfo* address = found; address != nullptr && !connected; address = address->ai_next) {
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
        error = {false, true, "stopped"};
        ::freeaddrinfo(found);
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
      error.Refused = result == WSAECONNREFUSED;
      error.Text = SocketErrorText("connect", result);
    }
  }
  ::freeaddrinfo(found);
  if (!connected) return nullptr;
  // Questions are a few bytes each and want their answer now.
  const BOOL on = TRUE;
  ::setsockopt(connected->Handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return std::unique_ptr<TTcpPrinterLink>(new TTcpPrinterLink(std::move(connected)));
}

void TTcpPrinterLink::DropInput() {
  char buffer[512];
  for (;;) {
    const int n = ::recv(socket_->Handle, buffer, sizeof buffer, 0);
    if (n > 0) continue;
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
    if (stop && stop()) return TLinkRead::Stopped;
    if (Clock::now() >= deadline) return TLinkRead::TimedOut;
    WaitFor(socket_->Handle, false, deadline);
  }
}

}  // namespace talven
