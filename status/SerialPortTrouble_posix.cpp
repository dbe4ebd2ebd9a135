#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

#include "status/SerialPortTrouble.h"

namespace talven {

std::string SerialPortTrouble(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    switch (errno) {
      case EACCES: return "permission denied (the user needs the dialout group)";
      // TIOCEXCL of the program that holds it.
      case EBUSY: return kPortHeldByAnother;
      default: return std::strerror(errno);
    }
  }
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held ? kPortHeldByAnother : "";
}

}  // namespace talven
