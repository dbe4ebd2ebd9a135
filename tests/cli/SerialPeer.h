// The printer's end of a serial line for talven-cli's tests: a pseudo-terminal whose
// slave the tool opens by its path, while the test reads what arrives on the master.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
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

}  // namespace talven::test
