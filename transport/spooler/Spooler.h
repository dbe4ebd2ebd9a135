// The print spooler seam: list queues and run one raw job on a queue.
//
// Thread contract: a Spooler and its PrinterHandles are used from one thread at a time
// (the job worker's in the program; the window's at start-up). ListQueues and JobState
// return within a bounded time even when the spooler is down or hung: a few seconds at
// most. A job's own calls (Open and the handle's) may take as long as the spooler takes
// to accept the job, which a queue printing straight to a slow port can make minutes: a
// backend may bound them only where the spooler itself is unreachable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transport/spooler/QueueDevice.h"

namespace talven {

// Where a job stands on the spooler once it has been handed over. Unknown: the spooler
// cannot say (it keeps no states for its jobs, or it does not answer now).
enum class TSpoolerJobState : std::uint8_t {
  Unknown,
  Pending,
  Held,
  Processing,
  Stopped,  // the queue stopped with the job on it
  Cancelled,
  Aborted,
  Completed,
  Gone,  // no longer listed: finished, but the spooler keeps no word of how
};

// True for the states a job does not leave.
inline bool Finished(TSpoolerJobState state) {
  return state == TSpoolerJobState::Cancelled || state == TSpoolerJobState::Aborted ||
         state == TSpoolerJobState::Completed || state == TSpoolerJobState::Gone;
}

// What became of a request to cancel a job that has not started printing.
enum class TCancelOutcome : std::uint8_t {
  Cancelled,  // it had not started: none of it reached the printer, none will
  BeingSent,  // the spooler is sending it to the printer (or sent it): left to go on whole
  Finished,   // it ended already (completed, aborted, cancelled)
  Unknown,    // the spooler could not be asked or does not know the job (Why says)
};

struct TCancelResult {
  TCancelOutcome Outcome = TCancelOutcome::Unknown;
  std::string Why;
};

// One open queue. Closing happens in the destructor, whatever state the job is in.
class PrinterHandle {
 public:
  virtual ~PrinterHandle() = default;
  // Starts a document of data type RAW with `jobName` as its title.
  virtual bool StartDoc(const std::string& jobName) = 0;
  virtual bool StartPage() = 0;
  // `written` receives the count the spooler took; false when the write failed.
  virtual bool Write(const std::uint8_t* data, std::size_t count, std::size_t& written) = 0;
  virtual bool EndPage() = 0;
  virtual bool EndDoc() = 0;
  // The spooler's number for the job once StartDoc succeeded; 0 when it gives none.
  virtual int JobId() const { return 0; }
  // Bytes passed on to the spooler so far, for a handle that gathers small writes before
  // they go out (Write then reports bytes as taken that have not left yet); nullopt
  // where every write goes out before it returns.
  virtual std::optional<std::size_t> BytesPassedOn() const { return std::nullopt; }
};

// One look at a queue: its own state and that of every job it lists. A job handed over
// earlier that is not listed has finished and left no word of how (Gone).
struct TQueueSnapshot {
  bool Answered = false;  // false: the spooler could not be asked, or did not answer in time
  // The queue holds its jobs (paused, printer off, paper out): they print once it resumes.
  bool Stopped = false;
  std::string Reason;  // the spooler's word for why it stopped, when it gives one
  std::map<int, TSpoolerJobState> Jobs;
};

// Follows the jobs of queues with one request per queue per look, on a connection of its
// own that it keeps between looks.
//
// Thread contract: one thread at a time; it may run beside the spooler's own calls on
// another thread (a slow look never delays a job). Every look is bounded like a spooler
// call.
class QueueWatcher {
 public:
  virtual ~QueueWatcher() = default;
  // `jobIds`: the jobs the caller follows on that queue. A spooler that can be asked for
  // just those is; one that lists a queue's jobs whole may ignore them.
  virtual TQueueSnapshot Look(const std::string& queue, const std::vector<int>& jobIds) = 0;
};

class Spooler {
 public:
  virtual ~Spooler() = default;
  // Local queues and connections to shared queues, in the spooler's order.
  // Empty when the spooler cannot be reached.
  virtual std::vector<std::string> ListQueues() = 0;
  // nullptr when the queue cannot be opened. An empty name never falls back to a
  // default queue.
  virtual std::unique_ptr<PrinterHandle> Open(const std::string& queue) = 0;
  // Whether a watcher can tell anything: a spooler that keeps no states for its jobs
  // leaves their outcome at "handed over".
  virtual bool KeepsJobStates() const { return false; }
  // A watcher for the jobs of this spooler's queues; nullptr when it keeps no job states.
  // May be called from any thread; the watcher then belongs to its caller.
  virtual std::unique_ptr<QueueWatcher> WatchQueues() { return nullptr; }
  // What stands behind the queue: for a network printer, the address of its raw port,
  // which a status reading asks directly. May be called from any thread, beside the
  // spooler's other calls (it uses a connection of its own and changes nothing here);
  // bounded like them, and it returns soon after `stop` says so (a call that hangs is left
  // behind to end on its own).
  virtual TQueueDevice QueueDevice(const std::string& queue, const std::function<bool()>& stop = {}) {
    (void)queue;
    (void)stop;
    return {};
  }
  // Cancels job `jobId` of `queue` only while the spooler has not started sending it
  // (pending, held, in a stopped queue): half a job is worse than a whole one, so one
  // that is being sent is left alone. May be called from any thread, beside the spooler's
  // other calls (a connection of its own); bounded like them.
  virtual TCancelResult CancelUnsentJob(const std::string& queue, int jobId) {
    (void)queue;
    (void)jobId;
    return {TCancelOutcome::Unknown, "this spooler cannot be asked"};
  }
};

}  // namespace talven
