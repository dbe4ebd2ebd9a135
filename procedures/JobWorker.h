// TJobWorker: the one thread that talks to the spooler. The window hands each raw job
// over and returns at once, so a spooler that hangs or an offline printer never holds
// the window; the jobs run one after another, in the order handed over, with the same
// calls and bytes as if the handler had made them itself. Each job's result comes back
// to the owner's thread through the NotifyChannel, like the serial component's events.
//
// Thread contract: the constructor, Submit, Ended, Waiting, WaitUntilIdle, Finish and the
// destructor belong to the owner's thread (the window's). A job's Run executes on the
// worker's thread and must touch nothing of the window: everything it needs is copied
// into it. Its Done runs on the owner's thread from the channel, after Run, in job
// order, and never once the worker is gone. The Spooler is used by the worker's thread
// only while a job runs; the owner may use it when Waiting() is 0 (start-up).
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

#include "transport/serial/NotifyChannel.h"
#include "transport/spooler/RawJob.h"
#include "transport/spooler/Spooler.h"

namespace talven {

struct TJob {
  std::string Name;   // the job name, for reports
  std::string Queue;  // the target queue, for reports; "" when none is selected
  std::function<TRawJobResult(Spooler&)> Run;
  std::function<void(const TRawJobResult&)> Done;  // may be empty
};

// A job named in a report: one that was not delivered whole.
struct TJobNote {
  std::string Name;
  std::string Queue;
  bool operator==(const TJobNote&) const = default;
};

class TJobWorker {
 public:
  // Numbers jobs from 1 in the order handed over; 0 stands for no job.
  using TTicket = std::uint64_t;

  TJobWorker(Spooler& spooler, NotifyChannel& channel);
  // Drops the jobs still waiting and waits for the one running, whose calls are bounded.
  ~TJobWorker();
  TJobWorker(const TJobWorker&) = delete;
  TJobWorker& operator=(const TJobWorker&) = delete;

  // Queues the job and returns at once. After Finish nothing more is taken: 0.
  TTicket Submit(TJob job);
  // True once the job has run (or for ticket 0).
  bool Ended(TTicket ticket) const;
  // Jobs handed over that have not ended yet, the running one included.
  std::size_t Waiting() const;
  // Waits until every job handed over has run and posted its Done; false at the timeout.
  // For tests and benchmarks: the window never waits on the spooler.
  bool WaitUntilIdle(std::chrono::milliseconds timeout) const;

  // For the program's end: takes no more jobs and waits until every waiting job has run,
  // or until `abort` (checked every few milliseconds) says to stop waiting. Returns the
  // jobs that were waiting when it was called and were not delivered whole: those that
  // failed and, after an abort, those not run or still running. After an abort the
  // running job's thread may still be in a spooler call: end the process without
  // waiting for it.
  std::vector<TJobNote> Finish(const std::function<bool()>& abort);

 private:
  struct TEntry {
    TTicket Ticket;
    TJob Job;
  };
  void Run();

  Spooler& spooler_;
  NotifyChannel& channel_;
  // Done callbacks hold this weakly: one that runs after the worker is gone does nothing.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<TEntry> queue_;
  std::optional<TJobNote> running_;
  TTicket submitted_ = 0;
  TTicket ended_ = 0;
  bool closed_ = false;    // Finish was called
  bool stopping_ = false;  // the destructor runs
  std::vector<TJobNote> undelivered_;
  std::thread thread_;
};

}  // namespace talven
