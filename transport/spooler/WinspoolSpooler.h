// The Spooler seam on winspool: raw jobs through the wide (UTF-16) winspool calls, with
// queue and job names converted from UTF-8 at the call, so that they arrive exactly on
// every Windows locale ("并口打印" is not representable in most ANSI code pages).
//
// A job's calls (open, start document, write, end document, close) run on the caller's
// thread and take as long as the spooler takes: a queue that prints straight to a slow
// port, or a printer out of paper, can hold WritePrinter for minutes, and a job must not
// be cut part way because of it. Jobs run on the job worker, so nobody else waits.
//
// Listing the queues and asking a job's state are bounded instead: they run on a call
// thread of the spooler's and are waited for TWinspoolOptions::CallLimit; a print server
// that does not answer fails them as Unreachable. A call that overran is left to finish;
// until it has, later ones of these fail at once. A job never waits behind them.
//
// Thread contract: as for Spooler: one thread at a time uses a TWinspoolSpooler and its
// handles. Handles may outlive the spooler. A watcher from WatchQueues has a call thread
// of its own and may be used beside the spooler.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transport/spooler/Spooler.h"
#include "transport/spooler/SpoolerCallThread.h"
#include "transport/spooler/SpoolerError.h"

namespace talven {

struct TWinspoolOptions {
  // How long listing the queues or one look at a job or a queue may take.
  std::chrono::milliseconds CallLimit{5000};
  // Runs before each winspool call, on the thread that makes it, with the call's name
  // ("WritePrinter"): a test's way to make the spooler slow where it cannot be made slow
  // for real. Empty in the program.
  std::function<void(const char* call)> BeforeCall;
};

class TWinspoolPrinterHandle : public PrinterHandle {
 public:
  struct TPrinter;
  explicit TWinspoolPrinterHandle(std::unique_ptr<TPrinter> printer);
  // A document that was started but not ended (its end failed, or it was left) is
  // aborted, so that a job cut part way never reaches the printer; then the printer is
  // closed.
  ~TWinspoolPrinterHandle() override;

  // StartDocPrinterW with a DOC_INFO_1W: `jobName` (UTF-8) as the document name, no
  // output file, data type "RAW".
  bool StartDoc(const std::string& jobName) override;
  bool StartPage() override;
  // One WritePrinter call per 1 GiB; `written` is what the spooler took.
  bool Write(const std::uint8_t* data, std::size_t count, std::size_t& written) override;
  bool EndPage() override;
  bool EndDoc() override;

  // The job id StartDocPrinterW gave, 0 before.
  int JobId() const override { return static_cast<int>(jobId_); }
  const TSpoolerError& LastError() const { return lastError_; }

 private:
  bool Fail(const char* call);

  std::unique_ptr<TPrinter> printer_;
  unsigned long jobId_ = 0;
  TSpoolerError lastError_;
};

class TWinspoolSpooler : public Spooler {
 public:
  // Throws std::system_error when its call thread cannot be started.
  explicit TWinspoolSpooler(TWinspoolOptions options = {});

  // Local queues and connections to shared queues (EnumPrintersW, level 4), in the
  // spooler's order, as UTF-8.
  std::vector<std::string> ListQueues() override;
  // Refuses an empty name (it would open the print server itself) and a name with a
  // comma (it would open a job, a port or a monitor rather than a queue). Returns a
  // TWinspoolPrinterHandle.
  std::unique_ptr<PrinterHandle> Open(const std::string& queue) override;

  // From the job's status while the queue lists it (GetJobW). Windows removes a printed
  // job from its queue, so a job no longer listed is Gone: finished, how unknown.
  bool KeepsJobStates() const override { return true; }
  TSpoolerJobState JobState(const std::string& queue, int jobId);
  // A TWinspoolQueueWatcher with this spooler's options.
  std::unique_ptr<QueueWatcher> WatchQueues() override;
  // From the queue's names (GetPrinterW, level 2), judged by QueueDeviceOfWindowsPrinter:
  // its port's kind, for a Standard TCP/IP port the address its monitor keeps; a
  // connection to a shared printer is named, not followed. Bounded by the call limit and
  // by `stop`, looked at every 50 ms; SpoolerFailed when OpenPrinterW or GetPrinterW
  // failed (but for a local queue that is not there) or gave no answer in time.
  TQueueDevice QueueDevice(const std::string& queue, const std::function<bool()>& stop = {}) override;
  TCancelResult CancelUnsentJob(const std::string& queue, int jobId) override;

  // The failure of the last ListQueues, Open or JobState; Kind None after a success.
  const TSpoolerError& LastError() const { return lastError_; }

 private:
  TWinspoolOptions options_;
  std::shared_ptr<TSpoolerCallThread> calls_;
  TSpoolerError lastError_;
};

// One look per queue: the printer's status (GetPrinterW, level 2) and its jobs
// (EnumJobsW, level 1), on a printer handle per queue that it keeps open between looks,
// made on a call thread of its own and waited for the call limit, so that a look that
// hangs holds up no job and no look of another watcher.
class TWinspoolQueueWatcher : public QueueWatcher {
 public:
  // Throws std::system_error when its call thread cannot be started.
  explicit TWinspoolQueueWatcher(TWinspoolOptions options);
  // Closes the kept handles after any look still running, without waiting for it.
  ~TWinspoolQueueWatcher() override;
  TWinspoolQueueWatcher(const TWinspoolQueueWatcher&) = delete;
  TWinspoolQueueWatcher& operator=(const TWinspoolQueueWatcher&) = delete;

  // Each job's state from its status word (JobStateFromStatus). The queue is Stopped when
  // the printer is paused, in error, offline, out of paper, jammed, open or waiting for
  // the operator, or used offline; Reason names which.
  // `jobIds` is not needed: EnumJobs lists the queue's jobs whole.
  TQueueSnapshot Look(const std::string& queue, const std::vector<int>& jobIds) override;

 private:
  struct TState;
  TWinspoolOptions options_;
  std::shared_ptr<TState> state_;
  std::shared_ptr<TSpoolerCallThread> calls_;
};

// The state a JOB_INFO_1W status word stands for: the first match of printed or complete
// (a printed job that Windows is removing is still printed), deleted or being deleted,
// a condition that holds the job until the printer is ready again (error, offline, paper
// out, blocked, user intervention: Stopped, not an end), paused, then printing or pending.
TSpoolerJobState JobStateFromStatus(unsigned long status);

// Why a printer with this PRINTER_INFO_2W status word and these attributes holds its
// jobs, in words ("paper out, offline"); empty when it does not.
std::string PrinterStopReason(unsigned long status, unsigned long attributes);

}  // namespace talven
