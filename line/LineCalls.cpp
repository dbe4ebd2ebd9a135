#include "line/LineCalls.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace talven {

namespace {

struct TCalls {
  std::mutex Mutex;
  std::condition_variable Changed;
  int UnderWay = 0;
  bool Ending = false;
};

// Never destroyed: the exit hook and threads that outlive main use it.
TCalls& Calls() {
  static TCalls* calls = new TCalls;
  return *calls;
}

}  // namespace

bool LineCallBegins() {
  TCalls& calls = Calls();
  std::lock_guard lock(calls.Mutex);
  if (calls.Ending) return false;
  ++calls.UnderWay;
  return true;
}

void LineCallEnds() {
  TCalls& calls = Calls();
  std::lock_guard lock(calls.Mutex);
  --calls.UnderWay;
  calls.Changed.notify_all();
}

// For the platform's hook: no call starts from now on; true once none is under way
// within `wait`.
bool LineCallsEnded(std::chrono::milliseconds wait) {
  TCalls& calls = Calls();
  std::unique_lock lock(calls.Mutex);
  calls.Ending = true;
  return calls.Changed.wait_for(lock, wait, [&] { return calls.UnderWay == 0; });
}

}  // namespace talven
