// TJobWorker: the one thread that talks to the spooler. The window hands each raw job
// over and returns at once, so a spooler that hangs or an offline printer never holds
// the window; the jobs run one after another, in the order handed over, with the same
// calls and bytes as if the handler had made them itself. Each job's result comes back
// to the owner's thread through the NotifyChannel, like the serial component's events.
//
// Once a job is with the spooler, the worker follows its state between jobs (never
// ahead of a waiting job) until it ends or a time limit passes, and reports each stage
// as a TJobEvent.
//
// Thread contract: the constructor, Submit, Ended, Waiting, Following, WaitUntilIdle,
// Finish and the destructor belong to the owner's thread (the window's). A job's Run
// executes on the worker's thread and must touch nothing of the window: everything it
// needs is copied into it. Its Done and the job's events reach the owner's thread from
// the channel, in order, and never once the worker is gone (the HandedOver event is
// delivered by Submit itself). The Spooler is used by the worker's thread only; the
// owner may use it before the first Submit (start-up).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "procedures/JobEvents.h"
#include "transport/serial/NotifyChannel.h"
#include "transport/spooler/RawJob.h"
#include "transport/spooler/Spooler.h"

namespace talven {

struct TJob {
  // The delivery as the events and reports name it: job name, queue, action, button,
  // interface, size, checksum. The worker fills in the stage, bytes, job id and outcome.
  TJobEvent Event;
  std::function<TRawJobResult(Spooler&)> Run;
  std::function<void(const TRawJobResult&)> Done;  // may be empty
};

// A job named in a report: one that was not delivered whole.
struct TJobNote {
  std::string Name;
  std::string Queue;
  bool operator==(const TJobNote&) const = default;
};

struct TJobFollowing {
  // How long a job's state is followed after it was handed over. The largest job a
  // station sends is a firmware image of up to 16 MiB; through a parallel port at
  // about 100 KiB/s that takes under three minutes, so five leave room for a slow or
  // busy printer while a job that never ends is reported within the shift.
  std::chrono::milliseconds Limit{std::chrono::minutes(5)};
  std::chrono::milliseconds Interval{500};
};

class TJobWorker {
 public:
  // Numbers jobs from 1 in the order handed over; 0 stands for no job.
  using TTicket = std::uint64_t;

  // `events` (may be null) hears every stage of every job, on the owner's thread.
  TJobWorker(Spooler& spooler, NotifyChannel& channel, TJobEventSink* events = nullptr,
             TJobFollowing following = {});
  // Drops the jobs still waiting and waits for the one running, whose calls are bounded.
  ~TJobWorker();
  TJobWorker(const TJobWorker&) = delete;
  TJobWorker& operator=(const TJobWorker&) = delete;

  // Queues the job and returns at once. After Finish nothing more is taken: 0.
  TTicket Submit(TJob job);
  // True once the job has run (or for ticket 0).
  bool Ended(TTicket ticket) const;
  // Jobs handed over that have not run yet, the running one included.
  std::size_t Waiting() const;
  // Jobs with the spooler whose outcome is still being followed.
  std::size_t Following() const;
  // Waits until every job handed over has run and posted its Done; false at the timeout.
  // For tests and benchmarks: the window never waits on the spooler.
  bool WaitUntilIdle(std::chrono::milliseconds timeout) const;
  // Waits until no job is followed any more; for tests.
  bool WaitUntilNothingFollowed(std::chrono::milliseconds timeout) const;

  // For the program's end: takes no more jobs and waits until every waiting job has run,
  // or until `abort` (called every few milliseconds, on this thread) says to stop
  // waiting. Returns the jobs that were waiting when it was called and were not
  // delivered whole: those that failed and, after an abort, those not run or still
  // running; their events say so ("failed"). After an abort the running job's thread may
  // still be in a spooler call: end the process without waiting for it. Outcomes still
  // followed are not awaited.
  std::vector<TJobNote> Finish(const std::function<bool()>& abort);

 private:
  struct TEntry {
    TTicket Ticket;
    TJob Job;
  };
  struct TFollowed {
    TJobEvent Event;
    std::chrono::steady_clock::time_point GiveUpAt;
    std::chrono::steady_clock::time_point NextPoll;
  };
  void Run();
  void RunJob(std::unique_lock<std::mutex>& lock);
  void PollFollowed(std::unique_lock<std::mutex>& lock);
  void Report(TJobEvent event);

  Spooler& spooler_;
  NotifyChannel& channel_;
  TJobEventSink* events_;
  const TJobFollowing following_;
  // Results and events hold this weakly: one that arrives after the worker is gone is
  // dropped.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<TEntry> queue_;
  std::vector<TFollowed> followed_;
  std::optional<TJob> running_;  // its description, for an impatient end
  TTicket submitted_ = 0;
  TTicket ended_ = 0;
  bool closed_ = false;    // Finish was called
  bool stopping_ = false;  // the destructor runs
  std::vector<TJobNote> undelivered_;
  std::thread thread_;
};

}  // namespace talven
