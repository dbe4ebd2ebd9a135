// The window's notification channel: the serial component's events run on the GUI
// thread, from its event loop, in the order the workers posted them.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <thread>

#include "app/qt/QtNotifyChannel.h"
#include "tests/app/WindowHarness.h"
#include "transport/serial/SerialComm.h"

namespace talven::test {
namespace {

TEST(QtNotifyChannel, WorkPostedFromOtherThreadsRunsOnTheGuiThreadInOrder) {
  TQtNotifyChannel channel;
  std::vector<int> order;
  std::atomic<bool> offThread{false};
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(channel.Post([&order, &offThread, i] {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) offThread = true;
        order.push_back(i);
      }));
    }
  });
  poster.join();
  EXPECT_TRUE(order.empty()) << "nothing runs before the event loop does";
  ASSERT_TRUE(TWindowHarness::RunUntil([&] { return order.size() == 100; }));
  EXPECT_FALSE(offThread);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(QtNotifyChannel, SerialEventsReachTheWindowThread) {
  int master = -1, slave = -1;
  char name[128] = {};
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  close(slave);
  TQtNotifyChannel channel;
  TComm comm(channel);
  std::string received;
  bool emptyOnGuiThread = false;
  comm.OnReceiveData = [&](TComm&, const std::uint8_t* data, std::uint16_t length) {
    received.append(reinterpret_cast<const char*>(data), length);
  };
  comm.OnSendDataEmpty = [&](TComm&) {
    emptyOnGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
  };
  comm.SetCommName(name);
  comm.OpenPort();
  ASSERT_EQ(write(master, "hello", 5), 5);
  EXPECT_TRUE(TWindowHarness::RunUntil([&] { return received == "hello" && emptyOnGuiThread; }));
  comm.ClosePort();
  close(master);
}

}  // namespace
}  // namespace talven::test
