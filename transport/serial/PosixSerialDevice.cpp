#include "transport/serial/PosixSerialDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "transport/serial/PosixCustomBaud.h"
#include "transport/serial/PosixLineState.h"

namespace talven {
namespace {

using Clock = std::chrono::steady_clock;

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A device that is gone: a pty whose master closed, a USB adapter pulled out.
bool IsRemoval(int error) {
  return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE;
}

TIoStatus StatusOf(int error) {
  if (error == EBADF) return TIoStatus::InvalidHandle;
  return IsRemoval(error) ? TIoStatus::Removed : TIoStatus::Failed;
}

// Milliseconds left until `deadline`, for poll; -1 when there is no deadline.
int PollTimeout(const Clock::time_point* deadline) {
  if (deadline == nullptr) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 0x7FFFFFFF));
}

// Waits for `events` on fd or for the stop event. 1: fd ready, 0: timed out, -1: stop,
// -2: poll failed.
int PollWithStop(int fd, short events, int stopFd, int timeoutMs, short& revents) {
  pollfd fds[2] = {{stopFd, POLLIN, 0}, {fd, events, 0}};
  for (;;) {
    const int n = ::poll(fds, 2, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -2;
    if (n == 0) return 0;
    if (fds[0].revents != 0) return -1;
    revents = fds[1].revents;
    return 1;
  }
}

}  // namespace

std::unique_ptr<SerialDevice> MakeSerialDevice() { return std::make_unique<TPosixSerialDevice>(); }

TPosixSerialDevice::~TPosixSerialDevice() {
  CloseEvents();
  Close();
}

TOpenResult TPosixSerialDevice::Open(const std::string& name) {
  const std::string path = name.find('/') == std::string::npos ? "/dev/" + name : name;
  bytesTaken_ = 0;
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return TOpenResult::OpenFailed;

  struct stat st {};
  termios tio{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISCHR(st.st_mode)) return TOpenResult::NotACommHandle;
  if (::tcgetattr(fd.get(), &tio) != 0) {
    return errno == ENOTTY ? TOpenResult::NotACommHandle : TOpenResult::OpenFailed;
  }
  // TIOCEXCL alone does not stop root; the lock stops every program that locks too.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return TOpenResult::OpenFailed;
  if (::ioctl(fd.get(), TIOCEXCL) != 0) return TOpenResult::OpenFailed;

  applied_ = TermiosToLineState(tio, TLineState{});
  fd_ = fd.release();
  return TOpenResult::Opened;
}

bool TPosixSerialDevice::SetupBuffers(std::uint32_t, std::uint32_t) {
  // The tty layer sizes its own queues and has no call to change them.
  return true;
}

void TPosixSerialDevice::Close() {
  if (fd_ < 0) return;
  // Drop what flow control may still hold back, or close() would wait for it to drain.
  FlushQueues(true, true);
  ::ioctl(fd_, TIOCNXCL);
  CloseFd(fd_);
}

TLineState TPosixSerialDevice::GetLineState() {
  termios tio{};
  if (fd_ < 0 || ::tcgetattr(fd_, &tio) != 0) return applied_;
  return TermiosToLineState(tio, applied_);
}

void TPosixSerialDevice::SetLineState(const TLineState& state) {
  termios current{};
  if (fd_ < 0 || ::tcgetattr(fd_, &current) != 0) return;
  const TTermiosLine line = LineStateToTermios(state, current);
  // A pty forces CS8 and no parity and may then report EINVAL for the rest: the result is
  // not examined, as a refused setting is never reported.
  (void)::tcsetattr(fd_, TCSANOW, &line.Tio);
  if (line.CustomRate) (void)SetCustomBaudRate(fd_, state.BaudRate);

  // DTR and RTS are lines, not termios settings; a pty has neither.
  const TModemLines lines = LineStateModemLines(state);
  if (lines.Set != 0) (void)::ioctl(fd_, TIOCMBIS, &lines.Set);
  if (lines.Clear != 0) (void)::ioctl(fd_, TIOCMBIC, &lines.Clear);

  applied_ = state;
  const std::uint32_t bitsPerChar =
      1u + std::clamp<std::uint32_t>(state.ByteSize, 5, 8) + (state.Parity != 0 ? 1u : 0u) +
      (state.StopBits != 0 ? 2u : 1u);
  charsPerSecond_ = std::max<std::uint32_t>(1, state.BaudRate / bitsPerChar);
}

TCommTimeouts TPosixSerialDevice::GetTimeouts() { return SnapshotTimeouts(); }

void TPosixSerialDevice::SetTimeouts(const TCommTimeouts& timeouts) {
  std::lock_guard lock(timeoutsMutex_);
  timeouts_ = timeouts;
}

TCommTimeouts TPosixSerialDevice::SnapshotTimeouts() {
  std::lock_guard lock(timeoutsMutex_);
  return timeouts_;
}

void TPosixSerialDevice::Purge(std::uint32_t flags) {
  if (fd_ < 0) return;
  // The abort flags need nothing here: a pending read or write sleeps in a poll that the
  // stop event, set before every aborting purge, ends.
  FlushQueues((flags & kPurgeRxClear) != 0, (flags & kPurgeTxClear) != 0);
}

void TPosixSerialDevice::FlushQueues(bool input, bool output) {
  // Bytes that have left our output queue are the peer's. On a pseudo-terminal they are
  // never counted in it, and an output flush would reach into the peer's input that it
  // has not read yet, dropping a command that was written whole. So output is flushed
  // only when the queue holds bytes.
  int queued = 0;
  output = output && (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued > 0);
  if (input && output) {
    ::tcflush(fd_, TCIOFLUSH);
  } else if (input) {
    ::tcflush(fd_, TCIFLUSH);
  } else if (output) {
    ::tcflush(fd_, TCOFLUSH);
  }
}

bool TPosixSerialDevice::CreateEvents() {
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  UniqueFd request(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (stop.get() < 0 || request.get() < 0) return false;
  stopFd_ = stop.release();
  writeRequestFd_ = request.release();
  return true;
}

void TPosixSerialDevice::CloseEvents() {
  CloseFd(stopFd_);
  CloseFd(writeRequestFd_);
}

void TPosixSerialDevice::SetStop() {
  const std::uint64_t one = 1;
  (void)!::write(stopFd_, &one, sizeof one);
}

bool TPosixSerialDevice::StopSignalled() {
  // Never read: the event stays set, like a manual-reset event, for every waiter.
  pollfd p{stopFd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

void TPosixSerialDevice::SignalWriteRequest() {
  const std::uint64_t one = 1;
  (void)!::write(writeRequestFd_, &one, sizeof one);
}

bool TPosixSerialDevice::WatchLineEvents(std::uint32_t mask) {
  watchMask_ = mask;
  pendingEvent_ = 0;
  pendingErrors_ = 0;
  // Only drivers that count line events (UARTs) can report them; others, a pty among
  // them, answer ENOTTY or EINVAL and are simply not watched.
  countsEvents_ = ::ioctl(fd_, TIOCGICOUNT, &lastCount_) == 0;
  return true;
}

bool TPosixSerialDevice::CountLineEvents() {
  serial_icounter_struct now{};
  if (!countsEvents_ || ::ioctl(fd_, TIOCGICOUNT, &now) != 0) return false;
  std::uint32_t errors = 0;
  if (now.frame != lastCount_.frame) errors |= kCeFrame;
  if (now.overrun != lastCount_.overrun) errors |= kCeOverrun;
  if (now.parity != lastCount_.parity) errors |= kCeRxParity;
  if (now.brk != lastCount_.brk) errors |= kCeBreak;
  if (now.buf_overrun != lastCount_.buf_overrun) errors |= kCeRxOver;
  std::uint32_t event = 0;
  if (errors != 0) event |= kEvErr;
  if (now.rng != lastCount_.rng) event |= kEvRing;
  if (now.dcd != lastCount_.dcd) event |= kEvRlsd;
  lastCount_ = now;
  pendingErrors_ |= errors;
  pendingEvent_ |= event & watchMask_;
  return pendingEvent_ != 0;
}

TIoStatus TPosixSerialDevice::WaitRead(TReadReady& ready) {
  if (pendingEvent_ != 0) {
    ready = TReadReady::LineEvent;
    return TIoStatus::Ok;
  }
  short revents = 0;
  const int r = PollWithStop(fd_, POLLIN, stopFd_, -1, revents);
  if (r == -2) return TIoStatus::Failed;
  if (r == -1) {
    ready = TReadReady::Stop;
    return TIoStatus::Ok;
  }
  if (revents & POLLNVAL) return TIoStatus::InvalidHandle;
  // A hang-up also wakes here as data: the read then meets EIO or end of file.
  ready = CountLineEvents() ? TReadReady::LineEvent : TReadReady::Data;
  return TIoStatus::Ok;
}

TIoStatus TPosixSerialDevice::Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count) {
  count = 0;
  const TCommTimeouts t = SnapshotTimeouts();
  const bool returnAtOnce = t.ReadIntervalTimeout == kMaxTimeout && t.ReadTotalTimeoutMultiplier == 0 &&
                            t.ReadTotalTimeoutConstant == 0;
  const bool gapTimed = t.ReadIntervalTimeout != 0 && !returnAtOnce;
  Clock::time_point totalDeadline{};
  const bool totalTimed = t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0;
  if (totalTimed) {
    const auto ms = static_cast<std::uint64_t>(t.ReadTotalTimeoutMultiplier) * capacity + t.ReadTotalTimeoutConstant;
    totalDeadline = Clock::now() + std::chrono::milliseconds(ms);
  }

  for (;;) {
    const ssize_t n = ::read(fd_, buffer + count, capacity - count);
    if (n > 0) {
      count += static_cast<std::size_t>(n);
      if (count == capacity) return TIoStatus::Ok;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno != EAGAIN) {
      // A tty reads 0 only after a hang-up. What came before the loss is delivered first;
      // the next read meets the loss again.
      const TIoStatus status = n == 0 ? TIoStatus::Removed : StatusOf(errno);
      return count > 0 ? TIoStatus::Ok : status;
    }
    if (returnAtOnce) return TIoStatus::Ok;

    // The gap timer runs only once the first byte is in.
    Clock::time_point deadline{};
    const Clock::time_point* until = nullptr;
    if (gapTimed && count > 0) {
      deadline = Clock::now() + std::chrono::milliseconds(t.ReadIntervalTimeout);
      until = &deadline;
    }
    if (totalTimed && (until == nullptr || totalDeadline < deadline)) {
      deadline = totalDeadline;
      until = &deadline;
    }
    short revents = 0;
    const int r = PollWithStop(fd_, POLLIN, stopFd_, PollTimeout(until), revents);
    if (r == 0) return TIoStatus::Ok;
    if (r == -1) return TIoStatus::Stopped;
    if (r == -2) return TIoStatus::Failed;
    if (revents & POLLNVAL) return TIoStatus::InvalidHandle;
    // An error or hang-up with nothing to read would wake every poll from now on.
    if ((revents & (POLLERR | POLLHUP)) && !(revents & POLLIN)) {
      return count > 0 ? TIoStatus::Ok : TIoStatus::Removed;
    }
  }
}

TIoStatus TPosixSerialDevice::TakeLineEvent(std::uint32_t& mask) {
  mask = pendingEvent_;
  pendingEvent_ = 0;
  return TIoStatus::Ok;
}

TIoStatus TPosixSerialDevice::ClearLineErrors(std::uint32_t& errors) {
  errors = pendingErrors_;
  pendingErrors_ = 0;
  return TIoStatus::Ok;
}

TIoStatus TPosixSerialDevice::WaitWriteRequest() {
  short revents = 0;
  const int r = PollWithStop(writeRequestFd_, POLLIN, stopFd_, -1, revents);
  if (r == -1) return TIoStatus::Stopped;
  if (r != 1) return TIoStatus::Failed;
  std::uint64_t value = 0;
  (void)!::read(writeRequestFd_, &value, sizeof value);
  return TIoStatus::Ok;
}

TIoStatus TPosixSerialDevice::Write(const std::uint8_t* data, std::size_t count, std::size_t& written) {
  written = 0;
  const TCommTimeouts t = SnapshotTimeouts();
  Clock::time_point deadline{};
  const Clock::time_point* until = nullptr;
  if (t.WriteTotalTimeoutMultiplier != 0 || t.WriteTotalTimeoutConstant != 0) {
    const auto ms = static_cast<std::uint64_t>(t.WriteTotalTimeoutMultiplier) * count + t.WriteTotalTimeoutConstant;
    deadline = Clock::now() + std::chrono::milliseconds(ms);
    until = &deadline;
  }

  while (written < count) {
    const ssize_t n = ::write(fd_, data + written, count - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      bytesTaken_ += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return StatusOf(errno);
    // A peer that does not read, or flow control: sleep until there is room or a stop.
    // tcflush does not wake a writer, the stop event does.
    short revents = 0;
    const int r = PollWithStop(fd_, POLLOUT, stopFd_, PollTimeout(until), revents);
    if (r == 0) return TIoStatus::Ok;
    if (r == -1) return TIoStatus::Stopped;
    if (r == -2) return TIoStatus::Failed;
    if (revents & POLLNVAL) return TIoStatus::InvalidHandle;
    if ((revents & (POLLERR | POLLHUP)) && !(revents & POLLOUT)) return TIoStatus::Removed;
  }
  std::size_t queued = 0;
  const TIoStatus drained = WaitDrained(queued);
  // Bytes still in the driver when the wait ended never left: a UART held by XOFF keeps
  // them, and the close purges them.
  if (drained != TIoStatus::Ok) written -= std::min(written, queued);
  return drained;
}

TIoStatus TPosixSerialDevice::WaitDrained(std::size_t& queuedAtEnd) {
  // write() returns once the bytes are in the tty's queue, but a block counts as written
  // only once it has left the driver: closing the port right after the last block would
  // otherwise purge its tail. The queue length is sampled at the time the queued bytes
  // need at the line rate; a pty never holds any.
  for (;;) {
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) return TIoStatus::Ok;
    queuedAtEnd = static_cast<std::size_t>(queued);
    const auto ms = static_cast<std::uint64_t>(queued) * 1000 / charsPerSecond_.load() + 1;
    pollfd p{stopFd_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<std::uint64_t>(ms, 1000)));
    if (r > 0) {
      // What the stop leaves behind, sampled once more: more may have left meanwhile.
      if (::ioctl(fd_, TIOCOUTQ, &queued) == 0) queuedAtEnd = static_cast<std::size_t>(std::max(queued, 0));
      return TIoStatus::Stopped;
    }
    if (r < 0 && errno != EINTR) return TIoStatus::Failed;
  }
}

}  // namespace talven
