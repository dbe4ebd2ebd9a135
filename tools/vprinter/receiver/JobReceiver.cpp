#include "tools/vprinter/receiver/JobReceiver.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include "tools/vprinter/receiver/LoopbackListener.h"

namespace talven {

namespace {

[[noreturn]] void ThrowErrno(const char* call) {
  throw std::system_error(errno, std::generic_category(), call);
}

}  // namespace

TJobReceiver::TJobReceiver() {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) ThrowErrno("eventfd");
}

TJobReceiver::~TJobReceiver() {
  Stop();
  ::close(wakeFd_);
}

std::uint16_t TJobReceiver::Listen(std::uint16_t port) {
  const TLoopbackListener listener = ListenOnLoopback(port);
  {
    std::lock_guard lock(mutex_);
    listeners_.push_back({listener.Fd, listener.Port});
  }
  Wake();
  return listener.Port;
}

void TJobReceiver::Start() {
  if (thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }
  thread_ = std::thread([this] { Run(); });
}

void TJobReceiver::Stop() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    Wake();
    thread_.join();
  }
  std::lock_guard lock(mutex_);
  for (const TListener& listener : listeners_) ::close(listener.fd);
  listeners_.clear();
}

void TJobReceiver::SetJobCallback(TJobCallback callback) { callback_ = std::move(callback); }

void TJobReceiver::KeepJobs(bool keep) { keepJobs_ = keep; }

std::vector<TReceivedJob> TJobReceiver::Jobs() const {
  std::lock_guard lock(mutex_);
  return jobs_;
}

bool TJobReceiver::WaitForJobs(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return jobsChanged_.wait_for(lock, timeout, [&] { return completed_ >= count; });
}

void TJobReceiver::Clear() {
  std::lock_guard lock(mutex_);
  jobs_.clear();
  completed_ = 0;
}

void TJobReceiver::Wake() {
  const std::uint64_t one = 1;
  // The counter cannot overflow in practice; a full counter still leaves it readable.
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void TJobReceiver::Complete(TConnection& connection) {
  ::close(connection.fd);
  connection.fd = -1;
  {
    std::lock_guard lock(mutex_);
    if (keepJobs_) jobs_.push_back(connection.job);
    ++completed_;
  }
  jobsChanged_.notify_all();
  if (callback_) callback_(connection.job);
  // The connection's bytes go now rather than when the next poll sweeps it.
  connection.job = {};
}

void TJobReceiver::Run() {
  std::vector<TConnection> connections;
  std::vector<TListener> listeners;
  std::vector<pollfd> fds;
  std::array<std::uint8_t, 64 * 1024> chunk{};
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      listeners = listeners_;
    }
    fds.clear();
    fds.push_back({wakeFd_, POLLIN, 0});
    for (const TListener& listener : listeners) fds.push_back({listener.fd, POLLIN, 0});
    for (const TConnection& connection : connections) fds.push_back({connection.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
      continue;  // the listener set or the stop flag changed
    }
    std::size_t index = 1;
    for (const TListener& listener : listeners) {
      if (fds[index++].revents == 0) continue;
      for (;;) {
        const int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        connections.push_back({fd, TReceivedJob{listener.port, {}}});
      }
    }
    const std::size_t firstConnection = index;
    for (std::size_t i = 0; i < fds.size() - firstConnection; ++i) {
      if (fds[firstConnection + i].revents == 0) continue;
      TConnection& connection = connections[i];
      for (;;) {
        const ssize_t n = ::read(connection.fd, chunk.data(), chunk.size());
        if (n > 0) {
          connection.job.bytes.insert(connection.job.bytes.end(), chunk.data(), chunk.data() + n);
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        Complete(connection);  // end of job, or the sender reset the connection
        break;
      }
    }
    std::erase_if(connections, [](const TConnection& c) { return c.fd < 0; });
  }
  for (TConnection& connection : connections) Complete(connection);
}

}  // namespace talven
