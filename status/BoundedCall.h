// Work that may block in a call nothing can interrupt (a host name look-up waiting on a
// name server that never answers): it runs on a thread of its own, its caller waits in
// slices that look at the stop check, and at the stop or the bound the caller goes on and
// leaves the thread behind to end on its own, as the spooler's call thread does.
//
// Thread contract: RunBounded is called on the thread that needs the result; `work` runs
// on a detached thread and must own everything it uses (capture copies, never references
// to the caller's locals), since it may outlive the call.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace talven {

enum class TBoundedEnd : std::uint8_t { Done, TimedOut, Stopped, NotStarted };

template <typename T>
struct TBounded {
  TBoundedEnd End = TBoundedEnd::NotStarted;
  std::optional<T> Result;  // once Done
};

template <typename T>
TBounded<T> RunBounded(std::function<T()> work, std::chrono::steady_clock::time_point deadline,
                       const std::function<bool()>& stop) {
  using namespace std::chrono_literals;
  struct TState {
    std::mutex Mutex;
    std::condition_variable Done;
    std::optional<T> Result;
  };
  auto state = std::make_shared<TState>();
  TBounded<T> bounded;
  try {
    std::thread([state, work = std::move(work)] {
      T result = work();
      const std::lock_guard lock(state->Mutex);
      state->Result.emplace(std::move(result));
      state->Done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return bounded;
  }
  std::unique_lock lock(state->Mutex);
  for (;;) {
    if (state->Result) {
      bounded.End = TBoundedEnd::Done;
      bounded.Result = std::move(state->Result);
      return bounded;
    }
    if (stop && stop()) {
      bounded.End = TBoundedEnd::Stopped;
      return bounded;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      bounded.End = TBoundedEnd::TimedOut;
      return bounded;
    }
    // The stop is looked at every 50 ms.
    state->Done.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now, 50ms));
  }
}

}  // namespace talven
