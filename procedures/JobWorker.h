// TJobWorker: the one thread that hands raw jobs to the spooler. The window hands each
// job over and returns at once, so a spooler that hangs or an offline printer never holds
// the window; the jobs run one after another, in the order handed over, with the same
// calls and bytes as if the handler had made them itself, and a job's calls take as long
// as the spooler takes. Each job's result comes back to the owner's thread through the
// NotifyChannel, like the serial component's events; a job the spooler holds whole goes
// on to the follower, which reports how it ends.
//
// Every job handed over gets exactly one final event: its own end, "not-sent" when the
// program stopped before its turn, or "failed" when a second stop cut it while it was
// being handed over.
//
// Thread contract: the constructor, Submit, Ended, Waiting, WaitUntilIdle, Finish and the
// destructor belong to the owner's thread (the window's). A job's Run executes on the
// worker's thread and must touch nothing of the window: everything it needs is copied
// into it. Its Done and the job's events reach the owner's thread from the channel, in
// order, and never once the worker is gone (the HandedOver event is delivered by Submit
// itself). The Spooler is used by the worker's thread only; the owner may use it before
// the first Submit (start-up).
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
#include "procedures/JobFollower.h"
#include "transport/serial/NotifyChannel.h"
#include "transport/spooler/RawJob.h"
#include "transport/spooler/Spooler.h"

namespace talven {

struct TJob {
  // The delivery as the events and reports name it: job name, queue, action, button,
  // interface, size, checksum. The worker fills in the stage, bytes, job id and outcome.
  TJobEvent Event;
  // Runs the job; keeps `progress` at the bytes the spooler has so far.
  std::function<TRawJobResult(Spooler&, TJobProgress& progress)> Run;
  std::function<void(const TRawJobResult&)> Done;  // may be empty
};

// A job named in a report: one that was not delivered whole.
struct TJobNote {
  std::string Name;
  std::string Queue;
  bool operator==(const TJobNote&) const = default;
};

// What the program's end does with the jobs handed over.
enum class TJobsAtEnd : std::uint8_t {
  DeliverAll,      // every job goes out (the window was closed)
  DeliverRunning,  // the one being handed over is finished, the others are not sent (a stop)
};

class TJobWorker {
 public:
  // Numbers jobs from 1 in the order handed over; 0 stands for no job.
  using TTicket = std::uint64_t;

  // `events` (may be null) hears every stage of every job, on the owner's thread.
  // `follower` (may be null) takes the jobs the spooler holds; without one a job handed
  // over whole ends as "sent".
  TJobWorker(Spooler& spooler, NotifyChannel& channel, TJobEventSink* events = nullptr,
             TJobFollower* follower = nullptr);
  // Drops the jobs still waiting and waits for the one running.
  ~TJobWorker();
  TJobWorker(const TJobWorker&) = delete;
  TJobWorker& operator=(const TJobWorker&) = delete;

  // Queues the job and returns at once. After Finish nothing more is taken: 0.
  TTicket Submit(TJob job);
  // True once the job has run (or for ticket 0).
  bool Ended(TTicket ticket) const;
  // Jobs handed over that have not run yet, the running one included.
  std::size_t Waiting() const;
  // Waits until every job handed over has run and posted its Done; false at the timeout.
  // For tests and benchmarks: the window never waits on the spooler.
  bool WaitUntilIdle(std::chrono::milliseconds timeout) const;

  // For the program's end: takes no more jobs, ends the waiting ones as `how` says and
  // waits for the rest to run, calling `stopAtOnce` every few milliseconds on this thread
  // (it may turn the event loop). When it says true, the running job is given up: its
  // final event says "failed" with the bytes the spooler got so far, and its own result,
  // if it ever comes, is dropped; its thread may still be in a spooler call, so end the
  // process without destroying the worker. Returns the jobs not delivered whole.
  std::vector<TJobNote> Finish(TJobsAtEnd how, const std::function<bool()>& stopAtOnce);

 private:
  struct TEntry {
    TTicket Ticket;
    TJob Job;
  };
  void Run();
  void RunJob(std::unique_lock<std::mutex>& lock);
  void Report(TJobEvent event);
  void EndUnrun(const TJob& job);

  Spooler& spooler_;
  NotifyChannel& channel_;
  TJobEventSink* events_;
  TJobFollower* follower_;
  // Results and events hold this weakly: one that arrives after the worker is gone is
  // dropped.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<TEntry> queue_;
  std::optional<TJobEvent> running_;  // its description, for a job given up
  std::shared_ptr<TJobProgress> progress_ = std::make_shared<TJobProgress>(0);
  TTicket submitted_ = 0;
  TTicket ended_ = 0;
  TTicket givenUp_ = 0;    // the running job whose end was already reported
  bool closed_ = false;    // Finish was called
  bool sendNoMore_ = false;  // the jobs not yet run end unsent
  bool stopping_ = false;  // the destructor runs
  std::vector<TJobNote> undelivered_;
  std::thread thread_;
};

}  // namespace talven
