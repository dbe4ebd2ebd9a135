// The spooler's call thread: calls run in order on a thread of their own, and a call
// that does not end is given up on without holding up its caller or the next ones.
#include "transport/spooler/SpoolerCallThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace talven {
namespace {

using namespace std::chrono_literals;

// A call that hangs until the test lets it go, as a spooler that stopped answering.
struct THang {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> started{false};
  std::atomic<bool> ended{false};
  TSpoolerCallThread::Work Work() {
    return [this] {
      started = true;
      released.wait();
      ended = true;
    };
  }
};

TEST(SpoolerCallThread, CallsRunInOrderOnAnotherThreadAndReturnTheirResults) {
  TSpoolerCallThread calls(10s);
  auto order = std::make_shared<std::vector<int>>();
  auto threads = std::make_shared<std::vector<std::thread::id>>();
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(calls.Call([order, threads, i] {
      order->push_back(i);
      threads->push_back(std::this_thread::get_id());
    }));
    EXPECT_EQ(order->size(), static_cast<std::size_t>(i + 1)) << "Call returns once its work has run";
  }
  for (int i = 0; i < 20; ++i) EXPECT_EQ((*order)[static_cast<std::size_t>(i)], i);
  for (const auto id : *threads) {
    EXPECT_EQ(id, threads->front());
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

// Work that throws (an allocation that fails inside a backend) ends alone: the process
// and the calls behind it go on.
TEST(SpoolerCallThread, WorkThatThrowsEndsAloneAndTheNextCallsRun) {
  TSpoolerCallThread calls(10s);
  EXPECT_TRUE(calls.Call([] { throw std::bad_alloc(); }));
  auto ran = std::make_shared<std::atomic<bool>>(false);
  EXPECT_TRUE(calls.Call([ran] { *ran = true; }));
  EXPECT_TRUE(*ran);
}

TEST(SpoolerCallThread, AHungCallIsGivenUpOnAndLaterCallsFailAtOnceUntilItEnds) {
  TSpoolerCallThread calls(200ms);
  THang hang;
  EXPECT_FALSE(calls.Call(hang.Work()));
  EXPECT_FALSE(hang.ended) << "the caller did not wait for the hung call";

  auto ran = std::make_shared<std::atomic<int>>(0);
  EXPECT_FALSE(calls.Call([ran] { ++*ran; }));
  EXPECT_EQ(*ran, 0) << "a call behind a hung one is not run";

  hang.release.set_value();
  bool recovered = false;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!(recovered = calls.Call([ran] { ++*ran; })) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(recovered) << "calls work again once the hung one has ended";
  EXPECT_TRUE(hang.ended);
  EXPECT_EQ(*ran, 1);
}

// A reading being stopped (the window closing, a sign-out) while the spooler hangs: the
// caller is let go at the stop, not at the limit, and neither the call nor the owner's
// end waits for the hung work, which ends on its own later.
TEST(SpoolerCallThread, AStopLetsTheCallerGoFromAHungCallAndTheOwnerIsNotHeldForIt) {
  auto hang = std::make_shared<THang>();
  const auto start = std::chrono::steady_clock::now();
  {
    TSpoolerCallThread calls(60s);
    EXPECT_TRUE(calls.Call([] {}, [] { return false; })) << "a stop never asked for changes nothing";
    // The work keeps what it uses: it outlives this scope.
    EXPECT_FALSE(calls.Call([hang, work = hang->Work()] { work(); }, [hang] { return hang->started.load(); }));
    EXPECT_FALSE(hang->ended);
    auto ran = std::make_shared<std::atomic<bool>>(false);
    EXPECT_FALSE(calls.Call([ran] { *ran = true; })) << "a call behind the given-up one fails at once";
    EXPECT_FALSE(*ran);
  }
  // Far below the limit (60 s), which the wait and then the owner's end each took before.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  hang->release.set_value();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!hang->ended && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(hang->ended) << "the hung work ends on its own once the spooler answers";
}

TEST(SpoolerCallThread, WorkIsNotStartedForACallerAlreadyStopped) {
  TSpoolerCallThread calls(10s);
  auto ran = std::make_shared<std::atomic<bool>>(false);
  EXPECT_FALSE(calls.Call([ran] { *ran = true; }, [] { return true; }));
  EXPECT_TRUE(calls.Call([] {})) << "nothing was left overdue";
  EXPECT_FALSE(*ran);
}

TEST(SpoolerCallThread, PostedCleanupRunsAfterAHungCallAndOutlivesTheOwner) {
  THang hang;
  auto cleaned = std::make_shared<std::promise<bool>>();
  auto result = cleaned->get_future();
  {
    TSpoolerCallThread calls(100ms);
    EXPECT_FALSE(calls.Call(hang.Work()));
    calls.Post([&hang, cleaned] { cleaned->set_value(hang.ended.load()); });
  }  // the owner goes while the call still hangs
  EXPECT_EQ(result.wait_for(0ms), std::future_status::timeout);
  hang.release.set_value();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(result.get()) << "the cleanup ran after the hung call, not beside it";
}

}  // namespace
}  // namespace talven
