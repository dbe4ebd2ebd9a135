// TBackgroundReading: runs one status reading at a time on a thread of its own, so that
// the window never waits on a printer that does not answer; the reading's result comes
// back to the owner's thread through the notification channel, like a job's.
//
// Thread contract: every member belongs to the owner's thread. The read function runs on
// the reading's thread and must touch nothing of the owner's (copy what it needs in); the
// done handler runs on the owner's thread from the channel, and never once this object is
// gone. Stop and the destructor wait for the reading's thread, which looks at the stop
// request at least every 50 ms: a serial reading then closes its port before they return.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "status/PrinterLink.h"
#include "status/StatusReading.h"
#include "transport/serial/NotifyChannel.h"

namespace talven {

class TBackgroundReading {
 public:
  using TRead = std::function<TStatusReading(const TStopCheck& stop)>;
  using TDone = std::function<void(const TStatusReading& reading)>;

  explicit TBackgroundReading(NotifyChannel& channel) : channel_(channel) {}
  ~TBackgroundReading();
  TBackgroundReading(const TBackgroundReading&) = delete;
  TBackgroundReading& operator=(const TBackgroundReading&) = delete;

  // Starts `read`; false (nothing started) while another reading is under way or its
  // result has not been handed over yet.
  bool Start(TRead read, TDone done);
  // From Start until its done handler has run.
  bool Busy() const { return busy_.load(); }
  // Asks the reading to end and waits until its thread has (its link closed); its done
  // handler still runs later, from the channel, with what it came to.
  void Stop();

 private:
  NotifyChannel& channel_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
  std::atomic<bool> busy_{false};
  // Lives as long as this object: a result that arrives after it is gone is dropped.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace talven
