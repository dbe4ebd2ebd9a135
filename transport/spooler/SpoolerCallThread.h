// TSpoolerCallThread: runs spooler calls on a thread of their own, so that whoever makes
// them waits a bounded time even when the spooler never answers. A call that overruns
// is left to finish on that thread; until it has, later calls fail at once instead of
// queueing behind it. Work that only cleans up (closing a handle) is queued without
// waiting and runs once everything before it has.
//
// Work runs after its caller may have given up on it, so it must own what it uses:
// capture copies and shared state, never references to the caller's locals.
//
// Thread contract: Call and Post from one thread at a time (the spooler's user); all
// work runs on the call thread, one at a time, in the order given. The destructor does
// not wait for a call that was given up on: the thread then ends on its own once that
// call returns, after the cleanup queued behind it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace talven {

class TSpoolerCallThread {
 public:
  using Work = std::function<void()>;

  // Throws std::system_error when the thread cannot be started.
  explicit TSpoolerCallThread(std::chrono::milliseconds limit);
  ~TSpoolerCallThread();
  TSpoolerCallThread(const TSpoolerCallThread&) = delete;
  TSpoolerCallThread& operator=(const TSpoolerCallThread&) = delete;

  // Runs `work` and waits for it up to the limit, in slices that look at `stop` (when
  // given) so that a caller being stopped is not held. False when it did not end in time,
  // when `stop` said so first (the call is then given up on like one that overran), or
  // when an earlier call is still overdue or `stop` says so already (then `work` is not
  // run at all).
  bool Call(Work work, const std::function<bool()>& stop = {});
  // Queues `work` to run after everything before it, without waiting.
  void Post(Work work);

  std::chrono::milliseconds Limit() const { return limit_; }

 private:
  struct TState;
  std::chrono::milliseconds limit_;
  std::shared_ptr<TState> state_;
};

}  // namespace talven
