// The vprinter program started by a test, with a pipe as its standard input, and a host
// talking to it over loopback TCP or through its serial link, the way a station does.
// Every wait is bounded generously: other builds share this machine's two cores.
//
// Thread contract: everything here belongs to the test's main thread.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

namespace talven::test {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

inline constexpr auto kEventually = 30s;

inline bool Eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kEventually;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

inline std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The host's end of one of the printer's interfaces. Reads wait for exactly what they ask
// for, up to kEventually.
class TPrinterPeer {
 public:
  explicit TPrinterPeer(int fd) : fd_(fd) {}
  ~TPrinterPeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  TPrinterPeer(const TPrinterPeer&) = delete;
  TPrinterPeer& operator=(const TPrinterPeer&) = delete;

  int Fd() const { return fd_; }

  // Writes everything, waiting while the printer does not read.
  bool Send(const Bytes& bytes) const {
    std::size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + kEventually;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (!WaitFor(POLLOUT, deadline)) return false;
    }
    return true;
  }

  // Exactly `count` bytes, or what came before the deadline.
  Bytes Read(std::size_t count) const {
    Bytes bytes;
    const auto deadline = std::chrono::steady_clock::now() + kEventually;
    while (bytes.size() < count) {
      std::uint8_t buffer[256];
      const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, count - bytes.size()));
      if (n > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
        continue;
      }
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
      if (!WaitFor(POLLIN, deadline)) break;
    }
    return bytes;
  }

  // Sends a question and reads its answer of `count` bytes.
  Bytes Ask(const Bytes& question, std::size_t count) const {
    if (!Send(question)) return {};
    return Read(count);
  }

  // Writes until everything is out or the printer has taken nothing for `quiet`; returns
  // how much went out.
  std::size_t SendUntilBlocked(const Bytes& bytes, std::chrono::milliseconds quiet) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, std::min<std::size_t>(64 * 1024, bytes.size() - done));
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      pollfd entry{fd_, POLLOUT, 0};
      if (::poll(&entry, 1, static_cast<int>(quiet.count())) == 0) break;
    }
    return done;
  }

 private:
  bool WaitFor(short events, std::chrono::steady_clock::time_point deadline) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd_, events, 0};
    return ::poll(&entry, 1, static_cast<int>(left.count())) > 0;
  }

  int fd_;
};

// A connection to 127.0.0.1:`port`, non-blocking once connected.
inline std::unique_ptr<TPrinterPeer> ConnectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return std::make_unique<TPrinterPeer>(fd);
}

// What a connect to 127.0.0.1:`port` ends with: 0 when it connects (the connection is
// closed again at once), else its errno (ECONNREFUSED: nothing listens there).
inline int ConnectError(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int error = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

// The serial link opened as a station opens a port: raw, and with whatever an earlier
// opener left unread purged.
inline std::unique_ptr<TPrinterPeer> OpenSerial(const std::filesystem::path& link) {
  const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
  ::tcflush(fd, TCIOFLUSH);
  return std::make_unique<TPrinterPeer>(fd);
}

enum class TLine { Serial, Network };

inline std::string LineName(TLine line) { return line == TLine::Serial ? "serial" : "network"; }

// The vprinter program with one network interface ("network") and one serial interface
// ("serial"), its log in a folder of the test's own.
class TVprinterRun {
 public:
  ~TVprinterRun() { Stop(); }

  std::filesystem::path Path(const std::string& name) const { return folder_.Path() / name; }
  std::filesystem::path Link() const { return Path("ttyVPRN0"); }
  std::string Out() const { return ReadWholeFile(Path("out.txt")); }
  // Its log up to the last line it finished: a line it is still writing is left out.
  std::string WholeLines() const {
    std::string out = Out();
    out.erase(out.rfind('\n') + 1);
    return out;
  }
  std::string Json() const { return ReadWholeFile(Path("log.jsonl")); }

  // Starts it with `extra` arguments and waits until it is ready.
  bool Start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {VPRINTER_PATH,       "--tcp",   "network=0",  "--serial",
                                     "serial=" + Link().string(), "--log", Path("log.jsonl").string(),
                                     "--ports",           Path("ports").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    // A run before this one in the same test left its ports behind.
    std::filesystem::remove(Path("ports"));
    process_.PipeInput();
    process_.Start(args, Path("out.txt").string());
    if (!Eventually([&] { return std::filesystem::exists(Path("ports")); })) return false;
    std::istringstream lines(ReadWholeFile(Path("ports")));
    std::string name;
    unsigned port = 0;
    while (lines >> name >> port) {
      if (name == "network") port_ = static_cast<std::uint16_t>(port);
    }
    return port_ != 0;
  }

  std::uint16_t NetworkPort() const { return port_; }
  // The port of another TCP interface given with "--tcp NAME=0" among the extra arguments.
  std::uint16_t Port(const std::string& interface) const {
    std::istringstream lines(ReadWholeFile(Path("ports")));
    std::string name;
    unsigned port = 0;
    while (lines >> name >> port) {
      if (name == interface) return static_cast<std::uint16_t>(port);
    }
    return 0;
  }

  std::unique_ptr<TPrinterPeer> Open(TLine line) const {
    return line == TLine::Serial ? OpenSerial(Link()) : ConnectTo(port_);
  }

  // Types a line on its standard input and waits until the printer has taken it: its
  // log names the change once more than before.
  bool Say(const std::string& line, const std::string& logged) {
    const std::size_t before = CountOf(Out(), logged);
    return process_.WriteInput(line + "\n") &&
           Eventually([&] { return CountOf(Out(), logged) > before; });
  }
  bool Write(const std::string& text) { return process_.WriteInput(text); }

  bool WaitForOut(const std::string& text) const {
    return Eventually([&] { return Contains(Out(), text); });
  }

  void Stop() { process_.Terminate(); }
  TChildProcess& Process() { return process_; }

 private:
  TTempFolder folder_;
  TChildProcess process_;
  std::uint16_t port_ = 0;
};

}  // namespace talven::test
