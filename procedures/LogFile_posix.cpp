#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "procedures/LogFile.h"

namespace talven {

namespace {

using namespace std::chrono_literals;

// Another program holds the lock only while it appends a batch: milliseconds. Past this
// the batch goes out without the lock.
constexpr auto kLockPatience = 2s;

class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now, for the close's own error (a network folder may report a failed write
  // only there).
  int Close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

std::string Failure(const std::filesystem::path& path, const char* call, int error) {
  return path.string() + ": " + call + ": " + std::strerror(error);
}

// flock, not fcntl locks: a fcntl lock is dropped when any descriptor of the file in
// this process closes, and the log's thread is not the only code that may open it.
bool TakeLock(int fd, std::chrono::steady_clock::time_point giveUp) {
  auto pause = 1ms;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;  // a file system without locks
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::milliseconds>(pause * 2, 5ms);
  }
}

// Whether `path` still names the file open as `fd`: another program may have rotated it
// between our open and our lock.
bool StillNamed(int fd, const std::filesystem::path& path) {
  struct stat opened {}, named {};
  return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

// Renames the full file to the first free rotated name; false when it stays.
bool Rotate(const std::filesystem::path& file) {
  const auto now = std::chrono::system_clock::now();
  for (unsigned sequence = 1; sequence <= kMaxRotationsPerSecond; ++sequence) {
    const std::filesystem::path target = RotatedLogFile(file, now, sequence);
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) continue;
    if (errno != ENOENT) return false;
    // rename replaces a file of that name; under the lock nobody else makes one.
    return ::rename(file.c_str(), target.c_str()) == 0;
  }
  return false;
}

}  // namespace

TAppendResult AppendLines(const std::filesystem::path& file, std::string_view lines, bool sync,
                          std::uint64_t rotateAt, const TLogStepHook& hook) {
  if (hook) hook(TLogStep::Write);
  TAppendResult result;
  std::error_code madeFolder;
  std::filesystem::create_directories(file.parent_path(), madeFolder);
  if (madeFolder) {
    result.Error = file.parent_path().string() + ": mkdir: " + madeFolder.message();
    return result;
  }

  // O_NONBLOCK: a FIFO put in the log's place must not stop the open; it is refused, as
  // is anything that is not a regular file.
  TFd fd(-1);
  const auto openLog = [&]() -> bool {
    const int opened = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    const int openError = errno;
    fd.Reset(opened);
    if (opened < 0) {
      result.Error = Failure(file, "open", openError);
      return false;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
      result.Error = Failure(file, "fstat", errno);
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      result.Error = file.string() + ": not a regular file";
      return false;
    }
    // A log just made here is the station's: every operator of its group appends to it,
    // whatever this one's umask (the records beside it are made the same way).
    if (st.st_size == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0660) != 0660) {
      ::fchmod(fd.Get(), (st.st_mode & 07777) | 0660);
    }
    return true;
  };

  // Lock, and make sure the lock is on the file the path names (another program may
  // have rotated it between our open and our lock); rotate when full.
  const auto giveUp = std::chrono::steady_clock::now() + kLockPatience;
  bool locked = false;
  for (;;) {
    if (!openLog()) return result;
    locked = TakeLock(fd.Get(), giveUp);
    if (!locked) break;
    if (StillNamed(fd.Get(), file)) {
      // The size under the lock: others may have appended since the open.
      struct stat st {};
      if (::fstat(fd.Get(), &st) != 0) break;
      const auto size = static_cast<std::uint64_t>(st.st_size);
      if (size == 0 || size + lines.size() <= rotateAt || !Rotate(file)) break;
    }
    if (std::chrono::steady_clock::now() >= giveUp) {
      // Rotated again and again under us: the batch goes to the file the path names now.
      locked = false;
      if (!openLog()) return result;
      break;
    }
  }

  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) {
    result.Error = Failure(file, "fstat", errno);
    return result;
  }
  const auto before = static_cast<std::uint64_t>(st.st_size);
  char last = '\n';
  if (before > 0 && ::pread(fd.Get(), &last, 1, static_cast<off_t>(before - 1)) != 1) last = '\n';
  const bool ledByNewline = last != '\n';

  // One write: with O_APPEND the newline and the batch land together at the end.
  std::string joined;
  std::string_view text = lines;
  if (ledByNewline) {
    joined.reserve(lines.size() + 1);
    joined += '\n';
    joined += lines;
    text = joined;
  }
  std::size_t written = 0;
  int error = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd.Get(), text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0) {
      error = EIO;
      break;
    }
    written += static_cast<std::size_t>(n);
  }

  if (error != 0) {
    const TWholeLines whole = WholeLinesIn(text, written, ledByNewline);
    result.LinesWritten = whole.Lines;
    result.Error = Failure(file, "write", error);
    // Under the lock nobody appended after us, so the part of a line we wrote is cut off
    // again: the file ends on a whole line, and the rest of the batch is written whole on
    // the next try. Without the lock another program's lines may follow ours; the
    // fragment then stays, and the next append ends it with a newline of its own.
    struct stat now {};
    if (locked && whole.Bytes < written && ::fstat(fd.Get(), &now) == 0 &&
        static_cast<std::uint64_t>(now.st_size) == before + written) {
      (void)::ftruncate(fd.Get(), static_cast<off_t>(before + whole.Bytes));
    }
    return result;
  }

  result.LinesWritten = WholeLinesIn(lines, lines.size(), false).Lines;
  if (sync) {
    if (hook) hook(TLogStep::Sync);
    if (::fdatasync(fd.Get()) != 0) {
      result.Error = Failure(file, "fdatasync", errno);
      return result;
    }
  }
  if (fd.Close() != 0) result.Error = Failure(file, "close", errno);
  return result;
}

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace talven
