#include <signal.h>
#include <unistd.h>

#include "app/cli/CliPlatform.h"
#include "status/SerialPortTrouble.h"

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

std::string PortTrouble(const std::string& path) { return SerialPortTrouble(path); }

}  // namespace talven::cli
