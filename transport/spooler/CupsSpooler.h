// The Spooler seam on CUPS: raw jobs through libcups (Create-Job, then one RAW document
// streamed in chunks), never through a spawned client program.
//
// Each call opens its own bounded connection to the scheduler that CUPS_SERVER (or
// client.conf) names, so a scheduler that is down fails in milliseconds and one that is
// hung returns within about the I/O timeout plus a second, for every call.
//
// Thread contract: as for Spooler. The scheduler address is read per thread by libcups
// (cupsServer()); use a TCupsSpooler from the thread that set the environment.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "transport/spooler/CupsConnection.h"
#include "transport/spooler/Spooler.h"
#include "transport/spooler/SpoolerError.h"

namespace talven {

class TCupsPrinterHandle : public PrinterHandle {
 public:
  TCupsPrinterHandle(std::unique_ptr<TCupsConnection> connection, std::string queue,
                     TCupsTimeouts timeouts);
  // A job that was started but not ended is cancelled with the connection's close.
  ~TCupsPrinterHandle() override;

  // Creates the job with `jobName` (UTF-8) as its title and opens its one RAW document.
  bool StartDoc(const std::string& jobName) override;
  // CUPS has no pages in a raw job: succeeds while a document is open.
  bool StartPage() override;
  // Small writes are gathered into blocks before they go to the scheduler: libcups sends
  // each call on its own, and a download written in 1 KiB chunks would otherwise cost
  // thousands of system calls. A block that fails fails the write that sends it, or
  // EndDoc for the last one.
  bool Write(const std::uint8_t* data, std::size_t count, std::size_t& written) override;
  bool EndPage() override;
  // Closes the document; the job is then complete on the scheduler. CUPS takes no empty
  // document: a job without bytes is cancelled instead, and that counts as ended.
  bool EndDoc() override;

  int JobId() const override { return jobId_; }
  std::optional<std::size_t> BytesPassedOn() const override { return bytesSent_; }
  const TSpoolerError& LastError() const { return lastError_; }

 private:
  enum class TState { Opened, InDocument, Ended, Broken };
  bool Fail(const char* call, TSpoolerErrorKind kind, const char* message);
  bool FailFromCups(const char* call);
  bool Send(const std::uint8_t* data, std::size_t count);
  bool Flush();

  static constexpr std::size_t kBlockSize = 64 * 1024;

  std::unique_ptr<TCupsConnection> connection_;
  std::string queue_;
  TCupsTimeouts timeouts_;
  int jobId_ = 0;
  TState state_ = TState::Opened;
  // Once a call has timed out or lost the scheduler, later calls would only wait again.
  bool unreachable_ = false;
  TSpoolerError lastError_;
  std::vector<std::uint8_t> pending_;
  std::size_t bytesSent_ = 0;
};

// Follows jobs with one Get-Jobs request per look, asking for just the jobs followed on
// that queue, and, while one of them still waits, one Get-Printer-Attributes for the
// queue's own state (a job handed to a queue that had already stopped carries no word of
// it): at most two requests per queue per look, however many jobs wait. Both go over a
// connection it keeps (and makes again after a failure).
class TCupsQueueWatcher : public QueueWatcher {
 public:
  explicit TCupsQueueWatcher(TCupsTimeouts timeouts) : timeouts_(timeouts) {}
  TQueueSnapshot Look(const std::string& queue, const std::vector<int>& jobIds) override;
  // How many requests reached the scheduler so far; for the benchmark.
  std::size_t Requests() const { return requests_; }

 private:
  // The response, or nullptr (and the connection dropped) when none came in time.
  ipp_t* Ask(ipp_t* request);

  TCupsTimeouts timeouts_;
  std::unique_ptr<TCupsConnection> connection_;
  std::size_t requests_ = 0;
};

class TCupsSpooler : public Spooler {
 public:
  explicit TCupsSpooler(TCupsTimeouts timeouts = {});

  // Queue names (no instances) as the scheduler lists them, sorted case-insensitively.
  std::vector<std::string> ListQueues() override;
  // Fails for an empty name and for a name the scheduler does not know; never picks
  // the default queue in its place. Returns a TCupsPrinterHandle.
  std::unique_ptr<PrinterHandle> Open(const std::string& queue) override;
  bool KeepsJobStates() const override { return true; }
  // A TCupsQueueWatcher with this spooler's time limits.
  std::unique_ptr<QueueWatcher> WatchQueues() override;
  // From the queue's device URI (Get-Printer-Attributes "device-uri"), on a connection of
  // its own.
  TQueueDevice QueueDevice(const std::string& queue, const std::function<bool()>& stop = {}) override;
  TCancelResult CancelUnsentJob(const std::string& queue, int jobId) override;

  // The failure of the last ListQueues or Open; Kind None after a success.
  const TSpoolerError& LastError() const { return lastError_; }

 private:
  std::unique_ptr<TCupsConnection> Connect(const char* purpose);

  TCupsTimeouts timeouts_;
  TSpoolerError lastError_;
};

}  // namespace talven
