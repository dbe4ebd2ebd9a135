#include "transport/spooler/SpoolerCallThread.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace talven {

struct TSpoolerCallThread::TState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::pair<std::uint64_t, Work>> queue;
  std::uint64_t queued = 0;
  std::uint64_t finished = 0;
  // The number of the call that overran, 0 when none is overdue.
  std::uint64_t overdue = 0;
  bool quit = false;
  bool ended = false;

  // The thread's body; it holds its own reference to the state, so the state outlives
  // an owner that has stopped waiting for it.
  static void Run(std::shared_ptr<TState> state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
      state->changed.wait(lock, [&] { return state->quit || !state->queue.empty(); });
      if (state->queue.empty()) break;
      auto [number, work] = std::move(state->queue.front());
      state->queue.pop_front();
      lock.unlock();
      try {
        work();
      } catch (...) {
        // Work that throws (memory, a backend fault) ends itself, not the thread: the
        // calls behind it still run, and its caller sees no result.
      }
      work = nullptr;  // what it holds goes here, on this thread, not under the lock
      lock.lock();
      state->finished = number;
      if (state->overdue != 0 && state->overdue <= number) state->overdue = 0;
      state->changed.notify_all();
    }
    state->ended = true;
    state->changed.notify_all();
  }
};

TSpoolerCallThread::TSpoolerCallThread(std::chrono::milliseconds limit)
    : limit_(limit), state_(std::make_shared<TState>()) {
  std::thread(&TState::Run, state_).detach();
}

TSpoolerCallThread::~TSpoolerCallThread() {
  std::unique_lock lock(state_->mutex);
  state_->quit = true;
  state_->changed.notify_all();
  // Cleanup queued before this still runs, on the thread. A call given up on may never
  // return: the owner is not held for it (its scope would otherwise last the limit twice).
  if (state_->overdue != 0) return;
  state_->changed.wait_for(lock, limit_, [&] { return state_->ended; });
}

bool TSpoolerCallThread::Call(Work work, const std::function<bool()>& stop) {
  // The stop is the caller's check and may take locks of its own: never under this one.
  if (stop && stop()) return false;
  std::unique_lock lock(state_->mutex);
  if (state_->overdue != 0) return false;
  const std::uint64_t number = ++state_->queued;
  state_->queue.emplace_back(number, std::move(work));
  state_->changed.notify_all();
  const auto done = [&] { return state_->finished >= number; };
  const auto giveUp = std::chrono::steady_clock::now() + limit_;
  // The stop is a plain check, not an event: look at it as often as a reading's other waits do.
  constexpr auto kSlice = std::chrono::milliseconds(50);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= giveUp) break;
    const auto until = stop ? std::min(giveUp, now + kSlice) : giveUp;
    if (state_->changed.wait_until(lock, until, done)) return true;
    if (stop) {
      lock.unlock();
      const bool stopped = stop();
      lock.lock();
      if (stopped) break;
    }
  }
  if (done()) return true;
  state_->overdue = number;
  return false;
}

void TSpoolerCallThread::Post(Work work) {
  std::lock_guard lock(state_->mutex);
  state_->queue.emplace_back(++state_->queued, std::move(work));
  state_->changed.notify_all();
}

}  // namespace talven
