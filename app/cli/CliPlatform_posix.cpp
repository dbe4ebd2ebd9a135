#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

#include "app/cli/CliPlatform.h"

namespace talven::cli {

namespace {

std::atomic<int>* stopCount = nullptr;

void OnStopSignal(int) {
  if (stopCount->fetch_add(1) + 1 >= 3) ::_exit(130);
}

}  // namespace

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void CatchStopSignals(std::atomic<int>& stops) {
  static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
  stopCount = &stops;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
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
