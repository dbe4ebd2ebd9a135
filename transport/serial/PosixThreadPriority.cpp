#include "transport/serial/ThreadPriority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace talven {

void RaiseCurrentThreadPriority(int steps) {
  // On Linux PRIO_PROCESS with a thread id addresses that one thread. SCHED_OTHER has no
  // priority but the nice value, and lowering it needs CAP_SYS_NICE: failure is ignored.
  const auto self = static_cast<id_t>(gettid());
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, self);
  if (nice == -1 && errno != 0) return;
  (void)setpriority(PRIO_PROCESS, self, nice - steps);
}

}  // namespace talven
