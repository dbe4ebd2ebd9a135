#include <windows.h>

#include "transport/serial/ThreadPriority.h"

namespace talven {

void RaiseCurrentThreadPriority(int steps) {
  // THREAD_PRIORITY_NORMAL is 0 and each level above it is one more: the read thread's
  // two steps are THREAD_PRIORITY_HIGHEST, the write thread's one ABOVE_NORMAL.
  const int level = steps >= THREAD_PRIORITY_HIGHEST ? THREAD_PRIORITY_HIGHEST : THREAD_PRIORITY_NORMAL + steps;
  (void)::SetThreadPriority(::GetCurrentThread(), level);
}

}  // namespace talven
