// The Spooler seam on winspool: raw jobs through the wide (UTF-16) winspool calls, with
// queue and job names converted from UTF-8 at the call, so that they arrive exactly on
// every Windows locale ("并口打印" is not representable in most ANSI code pages).
//
// Every winspool call runs on a call thread of the spooler's and is waited for a bounded
// time (TWinspoolOptions::CallLimit): a print server that does not answer (a hung
// spooler service, an unreachable \\server\queue connection) fails the call as
// Unreachable instead of freezing the caller. A call that overran is left to finish;
// until it has, every later call of this spooler fails at once.
//
// Thread contract: as for Spooler: one thread at a time uses a TWinspoolSpooler and its
// handles. Handles may outlive the spooler.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "transport/spooler/Spooler.h"
#include "transport/spooler/SpoolerCallThread.h"
#include "transport/spooler/SpoolerError.h"

namespace talven {

struct TWinspoolOptions {
  // How long one winspool call may take before the caller gives up on it.
  std::chrono::milliseconds CallLimit{5000};
};

class TWinspoolPrinterHandle : public PrinterHandle {
 public:
  struct TPrinter;
  TWinspoolPrinterHandle(std::shared_ptr<TSpoolerCallThread> calls, std::shared_ptr<TPrinter> printer);
  // A document that was started but not ended is aborted, then the printer is closed;
  // both without waiting, after any call still running on it.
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
  bool Run(const char* call, const std::function<bool(TPrinter&)>& work);

  std::shared_ptr<TSpoolerCallThread> calls_;
  std::shared_ptr<TPrinter> printer_;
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

  // The failure of the last ListQueues or Open; Kind None after a success.
  const TSpoolerError& LastError() const { return lastError_; }

 private:
  std::shared_ptr<TSpoolerCallThread> calls_;
  TSpoolerError lastError_;
};

// The state a JOB_INFO_1W status word stands for: the first match of deleted,
// printed/complete, a condition that holds the job (error, offline, paper out, blocked,
// user intervention), paused, then pending or printing.
TSpoolerJobState JobStateFromStatus(unsigned long status);

}  // namespace talven
