#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "line/LineCalls.h"

namespace talven {

bool LineCallsEnded(std::chrono::milliseconds wait);

namespace {

// on_exit, not atexit: the status is needed to end with it. No wait: the program's end
// never waits for the server.
void AtExit(int status, void*) {
  if (LineCallsEnded(std::chrono::milliseconds(0))) return;
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace

void EndIfLineCallsUnderWay(int status) { AtExit(status, nullptr); }

void WatchLineCallsAtExit() {
  // A library sets its clean-up once, at its first use: a few settings of this hook are
  // enough to come after all of them, and a station retrying for days adds no more.
  static std::atomic<int> set{0};
  if (set.fetch_add(1) < 64) ::on_exit(&AtExit, nullptr);
}

}  // namespace talven
