#include <windows.h>

#include <algorithm>
#include <string>
#include <thread>

#include "common/UniqueHandle_win32.h"
#include "common/Utf8Path.h"
#include "common/Win32Error_win32.h"
#include "procedures/LogFile.h"

namespace talven {

namespace {

using namespace std::chrono_literals;

// Another program holds the lock only while it appends a batch: milliseconds. Past this
// the batch goes out without the lock.
constexpr auto kLockPatience = 2s;
// Windows' byte-range locks are mandatory: a lock over bytes that another program
// appends would fail its write. One byte far past any log's end is locked instead.
constexpr DWORD kLockOffsetHigh = 0x40000000;
// An antivirus scanner opens a file that was just written, often sharing it with no one,
// for a moment: the log is not called broken before it has let go.
constexpr int kOpenRetries = 4;
constexpr auto kOpenPause = 50ms;

std::string Failure(const std::filesystem::path& path, const TWin32Error& error) {
  return Utf8FromPath(path) + ": " + error.Call + ": " + error.Message();
}

bool IsFolder(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Makes the folder and those above it; the failing call's error otherwise.
bool MakeFolders(const std::filesystem::path& folder, TWin32Error& error) {
  if (folder.empty() || IsFolder(folder)) return true;
  if (::CreateDirectoryW(folder.c_str(), nullptr)) return true;
  error = TWin32Error::Capture("CreateDirectoryW");
  if (error.Code == ERROR_PATH_NOT_FOUND && folder.parent_path() != folder) {
    if (!MakeFolders(folder.parent_path(), error)) return false;
    if (::CreateDirectoryW(folder.c_str(), nullptr)) return true;
    error = TWin32Error::Capture("CreateDirectoryW");
  }
  return error.Code == ERROR_ALREADY_EXISTS && IsFolder(folder);
}

// The log's handle and the lock on it, released before the handle closes.
class TLockedFile {
 public:
  ~TLockedFile() { Reset(); }
  void Reset(HANDLE file = INVALID_HANDLE_VALUE) {
    if (locked_) {
      OVERLAPPED at{};
      at.OffsetHigh = kLockOffsetHigh;
      ::UnlockFileEx(file_.Get(), 0, 1, 0, &at);
      locked_ = false;
    }
    file_.Reset(file);
  }
  HANDLE Get() const { return file_.Get(); }
  bool Locked() const { return locked_; }

  // Bounded: a holder that hangs (a network folder) must not stop the log.
  bool TakeLock(std::chrono::steady_clock::time_point giveUp) {
    auto pause = 1ms;
    for (;;) {
      OVERLAPPED at{};
      at.OffsetHigh = kLockOffsetHigh;
      if (::LockFileEx(file_.Get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        locked_ = true;
        return true;
      }
      if (::GetLastError() != ERROR_LOCK_VIOLATION) return false;  // a file system without locks
      if (std::chrono::steady_clock::now() >= giveUp) return false;
      std::this_thread::sleep_for(pause);
      pause = std::min<std::chrono::milliseconds>(pause * 2, 5ms);
    }
  }

 private:
  TUniqueFile file_;
  bool locked_ = false;
};

bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  return ::GetFileInformationByHandle(a, &first) && ::GetFileInformationByHandle(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

// Whether `path` still names the open file: another program may have rotated it between
// our open and our lock.
bool StillNamed(HANDLE file, const std::filesystem::path& path) {
  TUniqueFile named(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  return named && SameFile(file, named.Get());
}

bool Size(HANDLE file, std::uint64_t& size) {
  LARGE_INTEGER value{};
  if (!::GetFileSizeEx(file, &value)) return false;
  size = static_cast<std::uint64_t>(value.QuadPart);
  return true;
}

// Renames the full file to the first free rotated name; false when it stays. The rename
// never replaces a file, and every program opens the log sharing deletion, so an open
// log can be renamed.
bool Rotate(const std::filesystem::path& file) {
  const auto now = std::chrono::system_clock::now();
  for (unsigned sequence = 1; sequence <= kMaxRotationsPerSecond; ++sequence) {
    const std::filesystem::path target = RotatedLogFile(file, now, sequence);
    if (::MoveFileExW(file.c_str(), target.c_str(), 0)) return true;
    const DWORD error = ::GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return false;
  }
  return false;
}

}  // namespace

TAppendResult AppendLines(const std::filesystem::path& file, std::string_view lines, bool sync,
                          std::uint64_t rotateAt, const TLogStepHook& hook) {
  if (hook) hook(TLogStep::Write);
  TAppendResult result;
  TWin32Error error;
  if (!MakeFolders(file.parent_path(), error)) {
    result.Error = Failure(file.parent_path(), error);
    return result;
  }

  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file as
  // one step. The C runtime's append mode seeks to the end and then writes, so two
  // programs could write over each other's lines. (Wine 8 does the same for an
  // append-only handle: two programs lost about 2 % of their lines; under Wine the lock
  // is what keeps them whole.) Shared for deletion, so that another program can rotate
  // the file while it is open here.
  TLockedFile log;
  const auto openLog = [&]() -> bool {
    HANDLE opened = INVALID_HANDLE_VALUE;
    TWin32Error openError;
    for (int retry = 0;; ++retry) {
      opened = ::CreateFileW(file.c_str(), FILE_READ_DATA | FILE_APPEND_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      openError = TWin32Error::Capture("CreateFileW");
      if (opened != INVALID_HANDLE_VALUE || retry == kOpenRetries ||
          (openError.Code != ERROR_SHARING_VIOLATION && openError.Code != ERROR_LOCK_VIOLATION)) {
        break;
      }
      if (hook) hook(TLogStep::OpenRetry);
      std::this_thread::sleep_for(kOpenPause);
    }
    log.Reset(opened);
    if (opened == INVALID_HANDLE_VALUE) {
      result.Error = Failure(file, openError);
      return false;
    }
    if (::GetFileType(opened) != FILE_TYPE_DISK) {
      result.Error = Utf8FromPath(file) + ": not a regular file";
      return false;
    }
    return true;
  };

  // Lock, and make sure the lock is on the file the path names (another program may
  // have rotated it between our open and our lock); rotate when full.
  const auto giveUp = std::chrono::steady_clock::now() + kLockPatience;
  for (;;) {
    if (!openLog()) return result;
    if (!log.TakeLock(giveUp)) break;
    if (StillNamed(log.Get(), file)) {
      // The size under the lock: others may have appended since the open.
      std::uint64_t size = 0;
      if (!Size(log.Get(), size) || size == 0 || size + lines.size() <= rotateAt || !Rotate(file)) break;
    }
    if (std::chrono::steady_clock::now() >= giveUp) {
      // Rotated again and again under us: the batch goes to the file the path names now.
      if (!openLog()) return result;
      break;
    }
  }

  std::uint64_t before = 0;
  if (!Size(log.Get(), before)) {
    result.Error = Failure(file, TWin32Error::Capture("GetFileSizeEx"));
    return result;
  }
  char last = '\n';
  if (before > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(before - 1);
    at.OffsetHigh = static_cast<DWORD>((before - 1) >> 32);
    DWORD read = 0;
    if (!::ReadFile(log.Get(), &last, 1, &read, &at) || read != 1) last = '\n';
  }
  const bool ledByNewline = last != '\n';

  // One WriteFile: the newline and the batch land together at the end.
  std::string joined;
  std::string_view text = lines;
  if (ledByNewline) {
    joined.reserve(lines.size() + 1);
    joined += '\n';
    joined += lines;
    text = joined;
  }
  DWORD written = 0;
  if (!::WriteFile(log.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
      written != text.size()) {
    const TWin32Error failure = TWin32Error::Capture("WriteFile");
    // Under the lock the file's growth is what we wrote. An append-only handle cannot cut
    // a fragment off again: it stays, and the next append ends it with a newline.
    std::uint64_t after = 0;
    std::size_t landed = written;
    if (log.Locked() && Size(log.Get(), after) && after >= before) landed = static_cast<std::size_t>(after - before);
    result.LinesWritten = WholeLinesIn(text, landed, ledByNewline).Lines;
    result.Error = Failure(file, failure.Code != 0 ? failure : TWin32Error{"WriteFile", ERROR_WRITE_FAULT});
    return result;
  }

  result.LinesWritten = WholeLinesIn(lines, lines.size(), false).Lines;
  if (sync) {
    if (hook) hook(TLogStep::Sync);
    if (!::FlushFileBuffers(log.Get())) result.Error = Failure(file, TWin32Error::Capture("FlushFileBuffers"));
  }
  return result;
}

std::uint32_t CurrentProcessId() { return ::GetCurrentProcessId(); }

}  // namespace talven
