#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "line/LineCalls.h"

namespace talven {

bool LineCallsEnded(std::chrono::milliseconds wait);

namespace {

// on_exit, not atexit: the status is needed to end with it.
void AtExit(int status, void*) {
  if (LineCallsEnded(std::chrono::milliseconds(300))) return;
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace

void WatchLineCallsAtExit() { ::on_exit(&AtExit, nullptr); }

}  // namespace talven
