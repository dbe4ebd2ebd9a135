#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "records/RecordsFile.h"

namespace talven {

void PrepareRecordsFile(const std::filesystem::path& file) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0664);
  if (fd < 0) return;  // there already, or SQLite will say why it cannot be made
  // The umask may have taken the group's write away.
  ::fchmod(fd, 0664);
  ::close(fd);
}

}  // namespace talven
