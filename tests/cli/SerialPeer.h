// The printer's end of a serial line for talven-cli's tests: a pseudo-terminal whose
// slave the tool opens by its path, while the test reads what arrives on the master.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace talven::test {

class TSerialPeer {
 public:
  TSerialPeer() {
    int slave = -1;
    char name[128] = {};
    if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    // A slave descriptor of our own keeps the line up between the tool's opens, as a
    // cable does; it takes no lock, so the tool's exclusive open still succeeds.
    keepAlive_ = slave;
    ::fcntl(keepAlive_, F_SETFD, FD_CLOEXEC);
    path_ = name;
  }
  ~TSerialPeer() {
    PullOut();
    ::close(keepAlive_);
  }
  TSerialPeer(const TSerialPeer&) = delete;
  TSerialPeer& operator=(const TSerialPeer&) = delete;

  const std::string& Path() const { return path_; }
  // The printer's cable pulled out: the tool's end sees the line hang up.
  void PullOut() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // Whether bytes have arrived (left on the line for Take) within `limit`.
  bool WaitForBytes(std::chrono::milliseconds limit) {
    if (master_ < 0) return false;
    pollfd line{master_, POLLIN, 0};
    return ::poll(&line, 1, static_cast<int>(limit.count())) > 0 && (line.revents & POLLIN) != 0;
  }

  // What has arrived so far, up to `most` bytes, taken off the line.
  std::vector<std::uint8_t> Take(std::size_t most = SIZE_MAX) {
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[4096];
    if (master_ < 0) return bytes;
    for (ssize_t n; bytes.size() < most &&
                    (n = ::read(master_, buffer, std::min(sizeof buffer, most - bytes.size()))) > 0;) {
      bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
  }

  // Takes what arrives until `count` bytes came or nothing came for `quiet`.
  std::vector<std::uint8_t> TakeUntil(std::size_t count, std::chrono::milliseconds quiet) {
    std::vector<std::uint8_t> bytes;
    auto last = std::chrono::steady_clock::now();
    while (bytes.size() < count && std::chrono::steady_clock::now() - last < quiet) {
      const std::vector<std::uint8_t> more = Take();
      if (more.empty()) {
        ::usleep(2000);
        continue;
      }
      bytes.insert(bytes.end(), more.begin(), more.end());
      last = std::chrono::steady_clock::now();
    }
    return bytes;
  }

 private:
  int master_ = -1;
  int keepAlive_ = -1;
  std::string path_;
};

// The printer behind a real serial line: reads the peer's line on a thread of its own no
// faster than `bytesPerSecond` (a 115200-baud line carries 11,520 bytes a second), from
// the first byte on, so that a program writing to it meets a line slower than itself.
// The peer is not used otherwise while this reads.
class TPacedReader {
 public:
  TPacedReader(TSerialPeer& peer, std::size_t bytesPerSecond)
      : peer_(peer), rate_(bytesPerSecond), thread_([this] { Run(); }) {}
  ~TPacedReader() { Stop(); }
  TPacedReader(const TPacedReader&) = delete;
  TPacedReader& operator=(const TPacedReader&) = delete;

  std::size_t Count() const { return count_; }

  // Reads on until `count` bytes came or nothing came for `quiet`; what was read.
  std::vector<std::uint8_t> Finish(std::size_t count, std::chrono::milliseconds quiet) {
    std::size_t seen = Count();
    auto last = std::chrono::steady_clock::now();
    while (seen < count && std::chrono::steady_clock::now() - last < quiet) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (const std::size_t now = Count(); now != seen) {
        seen = now;
        last = std::chrono::steady_clock::now();
      }
    }
    Stop();
    return bytes_;
  }

 private:
  // A UART's transmit FIFO: what the line may run ahead of the pace.
  static constexpr std::size_t kSlack = 16;

  void Run() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point first{};
    while (!stop_) {
      std::size_t allowed = kSlack;
      if (!bytes_.empty()) {
        const double seconds = std::chrono::duration<double>(Clock::now() - first).count();
        allowed = static_cast<std::size_t>(seconds * static_cast<double>(rate_)) + kSlack;
      }
      const std::vector<std::uint8_t> more =
          allowed > bytes_.size() ? peer_.Take(allowed - bytes_.size()) : std::vector<std::uint8_t>{};
      if (more.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      if (bytes_.empty()) first = Clock::now();
      bytes_.insert(bytes_.end(), more.begin(), more.end());
      count_ = bytes_.size();
    }
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  TSerialPeer& peer_;
  const std::size_t rate_;
  std::vector<std::uint8_t> bytes_;  // the reading thread's until it has ended
  std::atomic<std::size_t> count_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace talven::test
