#include "tools/vprinter/VirtualSerialPort.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

#include "transport/serial/PosixCustomBaud.h"

namespace talven::vprinter {

namespace {

[[noreturn]] void ThrowErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Closes on scope exit unless released: a failed constructor leaves nothing open.
class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

speed_t StandardSpeed(unsigned rate) {
  switch (rate) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return B0;
  }
}

// The symlink appears complete or not at all, also when it replaces a stale one.
void PlaceLink(const std::string& target, const std::filesystem::path& link) {
  struct stat existing {};
  if (::lstat(link.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
    ThrowErrno(EEXIST, link.string() + " exists and is not a symlink");
  }
  const std::filesystem::path temporary =
      link.parent_path() / ("." + link.filename().string() + "." + std::to_string(::getpid()));
  ::unlink(temporary.c_str());
  if (::symlink(target.c_str(), temporary.c_str()) != 0) {
    ThrowErrno(errno, "symlink " + temporary.string());
  }
  if (::rename(temporary.c_str(), link.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    ThrowErrno(error, "rename " + temporary.string() + " to " + link.string());
  }
}

}  // namespace

TVirtualSerialPort::TVirtualSerialPort(const std::filesystem::path& link, unsigned rate) : link_(link) {
  TFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (master.Get() < 0) ThrowErrno(errno, "posix_openpt");
  if (::grantpt(master.Get()) != 0) ThrowErrno(errno, "grantpt");
  if (::unlockpt(master.Get()) != 0) ThrowErrno(errno, "unlockpt");
  char name[PATH_MAX];
  if (const int error = ::ptsname_r(master.Get(), name, sizeof name); error != 0) {
    ThrowErrno(error, "ptsname_r");
  }
  TFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (slave.Get() < 0) ThrowErrno(errno, std::string("open ") + name);
  termios t{};
  if (::tcgetattr(slave.Get(), &t) != 0) ThrowErrno(errno, "tcgetattr");
  ::cfmakeraw(&t);
  // A rate of the standard ones as its constant: Wine's serial driver, for one, knows no
  // other way a line's rate is set.
  const speed_t speed = StandardSpeed(rate);
  if (speed != B0) ::cfsetspeed(&t, speed);
  if (::tcsetattr(slave.Get(), TCSANOW, &t) != 0) ThrowErrno(errno, "tcsetattr");
  if (speed == B0 && !SetCustomBaudRate(slave.Get(), rate)) ThrowErrno(errno, "set the line's rate");

  PlaceLink(name, link_);
  slavePath_ = name;
  slave_ = slave.Release();
  master_ = master.Release();
}

TVirtualSerialPort::~TVirtualSerialPort() {
  // Only our own link goes: another run may have taken the path over meanwhile.
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link_.c_str(), target, sizeof target - 1);
  if (n > 0 && slavePath_ == std::string(target, static_cast<std::size_t>(n))) {
    ::unlink(link_.c_str());
  }
  ::close(slave_);
  ::close(master_);
}

std::size_t TVirtualSerialPort::Read(std::uint8_t* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(master_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    ThrowErrno(errno, "read " + slavePath_ + " (master)");
  }
}

std::size_t TVirtualSerialPort::Write(const std::uint8_t* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::write(master_, data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    ThrowErrno(errno, "write " + slavePath_ + " (master)");
  }
}

std::optional<unsigned> TVirtualSerialPort::LineRate() const {
  std::uint32_t rate = 0;
  if (!ReadBaudRate(slave_, rate)) return std::nullopt;
  return rate;
}

void TVirtualSerialPort::ReleaseExclusiveUse() { ::ioctl(slave_, TIOCNXCL); }

}  // namespace talven::vprinter
