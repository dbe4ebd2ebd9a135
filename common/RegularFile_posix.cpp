#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/Exception.h"
#include "common/RegularFile.h"

namespace talven {

namespace {

[[noreturn]] void ThrowFileError(const char* what, const std::filesystem::path& path, const char* reason) {
  throw EFileError(std::string(what) + " \"" + path.string() + "\". " + reason);
}

}  // namespace

bool IsRegularFile(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TRegularFile::TRegularFile(const std::filesystem::path& path) : path_(path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) ThrowFileError("Cannot open file", path, std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    ThrowFileError("Cannot read file", path, std::strerror(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    ThrowFileError("Cannot open file", path,
                   S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "Not a regular file");
  }
  handle_ = fd;
  size_ = static_cast<std::uint64_t>(st.st_size);
}

TRegularFile::~TRegularFile() { ::close(static_cast<int>(handle_)); }

std::size_t TRegularFile::Read(std::uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(static_cast<int>(handle_), buffer + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowFileError("Cannot read file", path_, std::strerror(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace talven
