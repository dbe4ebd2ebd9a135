#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "records/RunLock.h"

namespace talven {

namespace {

std::filesystem::path LockFile(const std::filesystem::path& folder, const std::string& run) {
  return RunLockFolder(folder) / (run + ".lock");
}

}  // namespace

struct TRunLock::THandle {
  std::filesystem::path File;
  int Fd = -1;
};

TRunLock::TRunLock(std::unique_ptr<THandle> handle) : handle_(std::move(handle)) {}

TRunLock::~TRunLock() {
  std::error_code ignored;
  std::filesystem::remove(handle_->File, ignored);
  ::close(handle_->Fd);
}

std::unique_ptr<TRunLock> TRunLock::Take(const std::filesystem::path& folder, const std::string& run) {
  std::error_code error;
  std::filesystem::create_directories(RunLockFolder(folder), error);
  auto handle = std::make_unique<THandle>();
  handle->File = LockFile(folder, run);
  handle->Fd = ::open(handle->File.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0664);
  if (handle->Fd < 0) return nullptr;
  // Others of the group look at it too.
  ::fchmod(handle->Fd, 0664);
  if (::flock(handle->Fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(handle->Fd);
    return nullptr;
  }
  return std::unique_ptr<TRunLock>(new TRunLock(std::move(handle)));
}

bool RunAlive(const std::filesystem::path& folder, const std::string& run) {
  const std::filesystem::path file = LockFile(folder, run);
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT;  // a file that cannot be looked at is not judged gone
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (!held) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  }
  ::close(fd);
  return held;
}

}  // namespace talven
