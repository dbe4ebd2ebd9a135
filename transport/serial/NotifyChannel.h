// Carries work from a worker thread to the thread that owns a serial component, to run
// there from that thread's event loop, in the order posted.
//
// Thread contract: Post may be called from any thread and never waits for the owner's
// thread. Work that is never run (the channel is torn down first) is destroyed, which
// releases whatever it holds.
#pragma once

#include <functional>

namespace talven {

class NotifyChannel {
 public:
  using Work = std::function<void()>;
  virtual ~NotifyChannel() = default;
  // False when the work could not be queued; it is then destroyed unrun.
  virtual bool Post(Work work) = 0;
};

}  // namespace talven
