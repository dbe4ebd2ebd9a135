// TJobFollower: follows the jobs that the spooler holds until each one ends or its time
// limit passes, and reports each change as a TJobEvent. The spooler is asked once per
// queue per interval, however many jobs wait there, on a connection the follower keeps:
// the continuous cutter test behind a printer that is off can leave hundreds of jobs
// waiting. A queue that stops (paper out, printer off) is shown, and its jobs are followed
// on: they print once it resumes.
//
// Every look runs on a call thread of its own with the interval as its bound, so a hung
// scheduler delays no outcome by more than one interval past its limit, and never a job
// on the worker.
//
// Thread contract: Follow may be called from any thread (the job worker's). Following,
// WaitUntilNothingFollowed, Finish and the destructor belong to the owner's thread. The
// events reach the owner's thread through the channel, in order, never once the
// follower is gone.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "procedures/JobEvents.h"
#include "transport/serial/NotifyChannel.h"
#include "transport/spooler/Spooler.h"

namespace talven {

struct TJobFollowing {
  // How long a job's state is followed after it was handed over. The largest job a
  // station sends is a firmware image of up to 16 MiB; through a parallel port at
  // about 100 KiB/s that takes under three minutes, so five leave room for a slow or
  // busy printer while a job that never ends is reported within the shift.
  std::chrono::milliseconds Limit{std::chrono::minutes(5)};
  std::chrono::milliseconds Interval{500};
};

class TJobFollower {
 public:
  // `events` hears every change, on the owner's thread. A spooler that keeps no job
  // states gives no watcher: every job given to Follow then ends at once as "sent".
  TJobFollower(Spooler& spooler, NotifyChannel& channel, TJobEventSink& events, TJobFollowing following = {});
  ~TJobFollower();
  TJobFollower(const TJobFollower&) = delete;
  TJobFollower& operator=(const TJobFollower&) = delete;

  // Starts following a job the spooler holds: `sent` is its Sent event (queue, job id).
  void Follow(TJobEvent sent);
  // Jobs whose outcome is still awaited.
  std::size_t Following() const;
  bool WaitUntilNothingFollowed(std::chrono::milliseconds timeout) const;
  // For the program's end: one last look at each queue within `timeout`, then every job
  // still followed gets its final event: its outcome when the spooler told it, else
  // "still waiting" (or "stopped", in a stopped queue) with the reason that following
  // ended. Later calls to Follow end their job at once the same way.
  void Finish(std::chrono::milliseconds timeout);

 private:
  struct TState;
  std::shared_ptr<TState> state_;
};

}  // namespace talven
