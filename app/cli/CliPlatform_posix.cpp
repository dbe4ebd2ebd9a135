#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

#include "app/cli/CliPlatform.h"

namespace talven::cli {

namespace {

std::atomic<bool>* stopFlag = nullptr;

void OnStopSignal(int) {
  if (stopFlag->exchange(true)) ::_exit(130);
}

}  // namespace

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void CatchStopSignals(std::atomic<bool>& stop) {
  static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
  stopFlag = &stop;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM}) ::sigaction(signal, &action, nullptr);
}

std::string PortTrouble(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    switch (errno) {
      case EACCES: return "permission denied (the user needs the dialout group)";
      // TIOCEXCL of the program that holds it.
      case EBUSY: return "held by another program";
      default: return std::strerror(errno);
    }
  }
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held ? "held by another program" : "";
}

}  // namespace talven::cli
