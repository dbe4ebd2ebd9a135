// The workers' priority steps as Windows thread priorities: the read thread's two steps
// are THREAD_PRIORITY_HIGHEST, the write thread's one ABOVE_NORMAL.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "transport/serial/ThreadPriority.h"

namespace talven {
namespace {

TEST(Win32ThreadPriority, StepsAboveNormalBecomeTheWorkersPriorities) {
  struct Case {
    int Steps;
    int Priority;
  };
  for (const Case& c : {Case{2, THREAD_PRIORITY_HIGHEST}, Case{1, THREAD_PRIORITY_ABOVE_NORMAL}}) {
    int seen = THREAD_PRIORITY_ERROR_RETURN;
    std::thread([&] {
      RaiseCurrentThreadPriority(c.Steps);
      seen = ::GetThreadPriority(::GetCurrentThread());
    }).join();
    EXPECT_EQ(seen, c.Priority) << c.Steps << " steps";
  }
}

}  // namespace
}  // namespace talven
