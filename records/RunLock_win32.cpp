#include <windows.h>

#include <system_error>

#include "records/RunLock.h"

namespace talven {

namespace {

std::filesystem::path LockFile(const std::filesystem::path& folder, const std::string& run) {
  return RunLockFolder(folder) / std::filesystem::path(run + ".lock");
}

// A lock far past the file's end, as the station log takes it: the file itself stays
// readable, and Windows drops the lock when the process ends.
bool LockHandle(HANDLE file) {
  OVERLAPPED at{};
  at.Offset = 0;
  at.OffsetHigh = 0x40000000;
  return ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != FALSE;
}

HANDLE OpenLockFile(const std::filesystem::path& file, DWORD disposition) {
  return ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

struct TRunLock::THandle {
  std::filesystem::path File;
  HANDLE File_ = INVALID_HANDLE_VALUE;
};

TRunLock::TRunLock(std::unique_ptr<THandle> handle) : handle_(std::move(handle)) {}

TRunLock::~TRunLock() {
  ::CloseHandle(handle_->File_);
  std::error_code ignored;
  std::filesystem::remove(handle_->File, ignored);
}

std::unique_ptr<TRunLock> TRunLock::Take(const std::filesystem::path& folder, const std::string& run) {
  std::error_code error;
  std::filesystem::create_directories(RunLockFolder(folder), error);
  auto handle = std::make_unique<THandle>();
  handle->File = LockFile(folder, run);
  handle->File_ = OpenLockFile(handle->File, OPEN_ALWAYS);
  if (handle->File_ == INVALID_HANDLE_VALUE) return nullptr;
  if (!LockHandle(handle->File_)) {
    ::CloseHandle(handle->File_);
    return nullptr;
  }
  return std::unique_ptr<TRunLock>(new TRunLock(std::move(handle)));
}

bool RunAlive(const std::filesystem::path& folder, const std::string& run) {
  const std::filesystem::path file = LockFile(folder, run);
  const HANDLE handle = OpenLockFile(file, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
  }
  const bool held = !LockHandle(handle);
  ::CloseHandle(handle);
  if (!held) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  }
  return held;
}

}  // namespace talven
