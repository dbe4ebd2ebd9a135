// The Win32 notification channel: work posted from any thread runs on the owner's
// thread, from its message loop, in the order posted.
#include "transport/serial/Win32NotifyChannel.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/serial/ScriptedSerialDevice.h"
#include "transport/serial/SerialComm.h"

namespace talven {
namespace {

using namespace std::chrono_literals;

// The owner's message loop, until `done` holds or `timeout` has passed.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  // Waits for input at most 20 ms at a time, then dispatches every pending message, so posted work
  // runs on the calling thread. Returns true as soon as `done` holds.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // One last check at the deadline, so a condition met just in time still counts.
    if (left.count() <= 0) return done();
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<long long>(left.count(), 20)),
                                QS_ALLINPUT);
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  return true;
}

TEST(Win32NotifyChannel, WorkFromOtherThreadsRunsOnTheOwnersThreadInOrder) {
  // Two threads post 500 items each. Each value is poster * 1000 + i, so the result shows whose
  // item it is and its place in that poster's order.
  TWin32NotifyChannel channel;
  const DWORD owner = ::GetCurrentThreadId();
  std::vector<int> order;
  std::atomic<bool> offThread{false};
  std::vector<std::thread> posters;
  // Two posters: each one's work must stay in its own order.
  for (int poster = 0; poster < 2; ++poster) {
    posters.emplace_back([&, poster] {
      for (int i = 0; i < 500; ++i) {
        ASSERT_TRUE(channel.Post([&, value = poster * 1000 + i] {
          if (::GetCurrentThreadId() != owner) offThread = true;
          order.push_back(value);
        }));
      }
    });
  }
  for (auto& t : posters) t.join();
  // Posting only queues: no work runs until the owner's message loop does.
  EXPECT_TRUE(order.empty()) << "nothing runs before the message loop does";
  ASSERT_TRUE(PumpUntil([&] { return order.size() == 1000; }));
  EXPECT_FALSE(offThread);
  // next holds the value expected next from each poster. Interleaving between the two posters is
  // allowed; reordering within one poster is not.
  int next[2] = {0, 1000};
  for (const int value : order) {
    const int poster = value / 1000;
    EXPECT_EQ(value, next[poster]);
    next[poster] = value + 1;
  }
}

// Work that runs its own message loop lets later work run inside that loop, in post order, before
// the first work finishes.
TEST(Win32NotifyChannel, WorkRunningANestedLoopLetsLaterWorkRunInsideItInOrder) {
  TWin32NotifyChannel channel;
  std::vector<std::string> log;
  channel.Post([&] {
    log.push_back("first starts");
    // As a message box would: a loop of its own while the work is still running.
    PumpUntil([&] { return log.size() == 3; });
    log.push_back("first ends");
  });
  channel.Post([&] { log.push_back("second"); });
  channel.Post([&] { log.push_back("third"); });
  ASSERT_TRUE(PumpUntil([&] { return log.size() == 4; }));
  EXPECT_EQ(log, (std::vector<std::string>{"first starts", "second", "third", "first ends"}));
}

// Destroying the channel destroys queued work without running it, which releases its captured copy
// of `held`.
TEST(Win32NotifyChannel, WorkStillQueuedAtDestructionIsDestroyedUnrun) {
  auto held = std::make_shared<int>(0);
  bool ran = false;
  {
    TWin32NotifyChannel channel;
    ASSERT_TRUE(channel.Post([held, &ran] { ran = true; }));
    // Two owners: `held` itself and the copy inside the queued work.
    EXPECT_EQ(held.use_count(), 2);
  }
  EXPECT_EQ(held.use_count(), 1);
  // Pumping after destruction dispatches any leftover wake-up message; the work must still not
  // run.
  PumpUntil([] { return false; }, 100ms);  // a wake-up left behind must not reach a dead channel
  EXPECT_FALSE(ran);
}

TEST(Win32NotifyChannel, SerialEventsRunOnTheOwnersThread) {
  TWin32NotifyChannel channel;
  auto device = std::make_unique<test::TScriptedSerialDevice>();
  test::TScriptedSerialDevice* d = device.get();
  TComm comm(channel, std::move(device));
  const DWORD owner = ::GetCurrentThreadId();
  std::vector<std::string> log;
  comm.OnReceiveData = [&](TComm&, const std::uint8_t* b, std::uint16_t n) {
    // A trailing "!" marks a call made off the owner's thread.
    log.push_back(std::string(reinterpret_cast<const char*>(b), n) + (::GetCurrentThreadId() == owner ? "" : "!"));
  };
  comm.OnSendDataEmpty = [&](TComm&) { log.push_back(::GetCurrentThreadId() == owner ? "empty" : "empty!"); };
  comm.OpenPort();
  // Waits for the send-empty notice from opening before pushing data.
  ASSERT_TRUE(PumpUntil([&] { return log.size() == 1; }));
  d->PushData({'h', 'i'});
  ASSERT_TRUE(PumpUntil([&] { return log.size() == 2; }));
  EXPECT_EQ(log, (std::vector<std::string>{"empty", "hi"}));
  comm.ClosePort();
}

}  // namespace
}  // namespace talven
