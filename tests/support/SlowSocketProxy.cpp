/*
 * Throttles a Unix-domain socket connection for tests. The constructor listens on listenPath_ and
 * starts an acceptor thread. For each client, the acceptor starts a relay thread that connects to
 * targetPath_. Client-to-target bytes go out in slices with a sleep after each, which caps the
 * rate near bytesPerSecond_; target-to-client bytes pass unthrottled. Closing the write end of the
 * stop pipe wakes every poll, so the destructor can join the acceptor and then every relay under
 * mutex_.
 */
#include "tests/support/SlowSocketProxy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

namespace talven::test {

namespace {

sockaddr_un Address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The path needs room for its terminating NUL inside sun_path, hence the >= comparison.
  if (text.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    // A write error or a zero-byte write ends the copy with failure, which makes the caller end
    // the relay.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

TSlowSocketProxy::TSlowSocketProxy(std::filesystem::path listenPath, std::filesystem::path targetPath,
                                   std::size_t bytesPerSecond)
    : listenPath_(std::move(listenPath)), targetPath_(std::move(targetPath)), bytesPerSecond_(bytesPerSecond) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  stopRead_ = pipe[0];
  stopWrite_ = pipe[1];
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = Address(listenPath_);
  // A socket file left by an earlier run would make bind fail, so it is removed first.
  std::filesystem::remove(listenPath_);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0) {
    throw std::runtime_error("cannot listen on " + listenPath_.string() + ": " + std::strerror(errno));
  }
  acceptor_ = std::thread([this] { Accept(); });
}

TSlowSocketProxy::~TSlowSocketProxy() {
  ::close(stopWrite_);  // wakes every poll below
  acceptor_.join();
  std::lock_guard lock(mutex_);
  // The acceptor has already returned, so no new relay can be added while these are joined.
  for (std::thread& relay : relays_) relay.join();
  ::close(listener_);
  ::close(stopRead_);
  std::error_code ignored;
  std::filesystem::remove(listenPath_, ignored);
}

void TSlowSocketProxy::Accept() {
  for (;;) {
    pollfd fds[] = {{listener_, POLLIN, 0}, {stopRead_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // Any event on the stop pipe, including hang-up after the write end closes, ends the acceptor.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mutex_);
    relays_.emplace_back([this, client] { Relay(client); });
  }
}

void TSlowSocketProxy::Relay(int client) {
  const int target = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = Address(targetPath_);
  if (target < 0 || ::connect(target, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (target >= 0) ::close(target);
    ::close(client);
    return;
  }
  // The client's bytes go on in slices of a tenth of a second's worth.
  const std::size_t slice = std::max<std::size_t>(1, bytesPerSecond_ / 10);
  // The buffer holds at least 4096 bytes, so replies from the target are read in larger chunks
  // than the throttled client side.
  std::vector<char> buffer(std::max<std::size_t>(slice, 4096));
  for (bool open = true; open;) {
    pollfd fds[] = {{client, POLLIN, 0}, {target, POLLIN, 0}, {stopRead_, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0 && errno != EINTR) break;
    if (fds[2].revents != 0) break;
    if (fds[1].revents != 0) {
      const ssize_t n = ::read(target, buffer.data(), buffer.size());
      open = n > 0 && WriteAll(client, buffer.data(), static_cast<std::size_t>(n));
    }
    if (open && fds[0].revents != 0) {
      const ssize_t n = ::read(client, buffer.data(), slice);
      open = n > 0 && WriteAll(target, buffer.data(), static_cast<std::size_t>(n));
      if (open) {
        relayed_ += static_cast<std::uint64_t>(n);
        // The sleep scales with the bytes actually read: with a 100-byte slice, a 50-byte read
        // sleeps 50 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(100) * n / static_cast<std::ptrdiff_t>(slice));
      }
    }
  }
  ::close(client);
  ::close(target);
}

}  // namespace talven::test
