// A NotifyChannel whose work waits in a queue until the owner's thread drains it: the
// event loop of a program without a window toolkit, and of the tests.
//
// Thread contract: Post from any thread; Drain and RunUntil on the owner's thread only.
// Work still queued at destruction is destroyed unrun.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "transport/serial/NotifyChannel.h"

namespace talven {

class TQueueNotifyChannel final : public NotifyChannel {
 public:
  bool Post(Work work) override {
    {
      std::lock_guard lock(mutex_);
      if (refuse_ > 0) {
        --refuse_;
        return false;
      }
      queue_.push_back(std::move(work));
    }
    cv_.notify_all();
    return true;
  }

  // Runs the work queued so far; returns how many ran.
  std::size_t Drain() {
    std::size_t ran = 0;
    while (Work work = Take(std::chrono::steady_clock::now())) {
      work();
      ++ran;
    }
    return ran;
  }

  // Runs only the work that was queued when it was called: a poster that never stops
  // (a line that floods) cannot hold it. Returns how many ran.
  std::size_t DrainQueued() {
    std::size_t queued = 0;
    {
      std::lock_guard lock(mutex_);
      queued = queue_.size();
    }
    std::size_t ran = 0;
    while (ran < queued) {
      Work work = Take(std::chrono::steady_clock::now());
      if (!work) break;
      work();
      ++ran;
    }
    return ran;
  }

  // Runs work as it arrives until `done` holds or `timeout` has passed; returns done().
  // `done` is checked after each work and every few milliseconds, so it may also watch
  // state that changes without a post.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return done();
      if (Work work = Take(std::min(deadline, now + std::chrono::milliseconds(5)))) work();
    }
    return true;
  }

  // Runs work as it arrives for `period`.
  void RunFor(std::chrono::milliseconds period) {
    RunUntil([] { return false; }, period);
  }

  // The next `count` posts fail, as a platform queue that is full or gone would.
  void RefuseNextPosts(std::size_t count) {
    std::lock_guard lock(mutex_);
    refuse_ = count;
  }

 private:
  Work Take(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return {};
    Work work = std::move(queue_.front());
    queue_.pop_front();
    return work;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Work> queue_;
  std::size_t refuse_ = 0;
};

}  // namespace talven
