// One talven-cli run's deliveries, made the way the window makes them: raw jobs through
// the job worker (and, with --wait, followed on the spooler to their end), serial
// transfers through TComm with the window's waits. Every stage goes through one event
// stream to the station log, the progress display and the run's record.
//
// Thread contract: everything belongs to the thread that runs the command (the
// program's main thread), which also runs the notification channel: the worker's
// results and the serial component's events arrive only while a wait here runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/cli/CliEnvironment.h"
#include "common/MemoryStream.h"
#include "line/LineSender.h"
#include "procedures/Actions.h"
#include "procedures/Deliveries.h"
#include "procedures/JobEvents.h"
#include "app/StationFiles.h"
#include "records/StationSettings.h"
#include "records/UnitRecords.h"
#include "status/RestartWait.h"
#include "status/StatusReading.h"
#include "transport/serial/QueueNotifyChannel.h"
#include "transport/serial/SerialComm.h"

namespace talven::cli {

struct TSerialTarget {
  std::string Name;  // as listed, or the path given
  std::string Path;  // what the serial component opens
};

struct TSessionOptions {
  std::string Button;  // the window's control this action twins, for the station log
  bool Wait = false;
  std::chrono::seconds Timeout{300};
  // --answer-timeout: each real-time status answer's wait instead of the station's.
  std::optional<std::chrono::milliseconds> AnswerTimeout;
  // A bring-up owns the unit it opens: it closes when the run ends, unfinished when the
  // run is killed.
  bool OwnsUnit = false;
  // The plan the records judge by (bring-up); none: the station's, when it has one.
  std::optional<TStationPlan> Plan;
};

// Where this station's records and settings are, as the window finds them, or where the
// environment says.
TStationFolders CliFolders(const TCliEnvironment& environment);

class TCliSession {
 public:
  TCliSession(const TCliEnvironment& environment, std::ostream& err, TSessionOptions options);
  ~TCliSession();
  TCliSession(const TCliSession&) = delete;
  TCliSession& operator=(const TCliSession&) = delete;

  // The control the next deliveries and readings twin: a bring-up goes through several.
  void UseButton(std::string button) { options_.Button = std::move(button); }

  // Raw jobs go to the worker in the order given and return at once.
  void SubmitBuffer(const std::string& interface, const std::string& queue, const std::string& jobName,
                    TByteBuffer bytes);
  void SubmitStream(const std::string& queue, const std::string& jobName, TMemoryStream stream,
                    const std::string& sha256, const std::string& fileName);
  void SubmitPrintTest(const TPrintTest& test, const std::string& queue, const std::string& jobName,
                       TByteBuffer file, const std::string& fileName);
  // Until every job is with the spooler (with Wait: until the spooler says how it
  // ended, or Timeout passed), or a stop was requested. `untilHeld`: only until the
  // spooler holds each whole, even with Wait (a download's restart comes before its end).
  void WaitForJobs(bool untilHeld = false);

  // The serial print test: open, the window's 50 ms, every block, then wait until the
  // last byte has left, showing progress. Throws ECliError when the port cannot be opened.
  void TransferOverSerial(const TSerialTarget& port, std::uint32_t baudRate, const TByteBuffer& bytes,
                          const std::string& fileName);
  // A device test's serial half, with the window's short waits. Throws ECliError when
  // the port cannot be opened; the spooler half is then not to be made.
  void CommandOverSerial(const TSerialTarget& port, std::uint32_t baudRate, const TDeviceTest& test,
                         const std::string& caption);

  // A status reading, made here and now (a stop ends it), with its line in the station
  // log. `queue`: the printer behind that network queue instead of `target`.
  TStatusReading ReadPrinter(const TReadingTarget& target);
  // A bring-up's reading: through the identity path it was given, and made to verify
  // delivery `verifies` (0: none).
  TStatusReading ReadIdentity(const TReadingTarget& target, std::uint64_t verifies = 0);
  TStatusReading ReadQueuePrinter(const std::string& queue);
  // Until the printer has gone silent for its restart and answers again (see RestartWait).
  // At most `within`; the session's Timeout when not given.
  TRestartWait WaitForRestart(const TReadingTarget& target, const std::string& firmwareBefore,
                              std::optional<std::chrono::milliseconds> within = std::nullopt);
  void RecordFirmwareVerify(const TFirmwareVerify& verify);
  // The spooler job of delivery `job`, cancelled only if the spooler has not started
  // sending it (see Spooler::CancelUnsentJob); Finished when it has no spooler job.
  TCancelResult CancelUnsentJob(std::uint64_t job);
  // True while the spooler still holds delivery `job` unsent (pending, held, its queue
  // stopped): a printer that restarted meanwhile did not restart for it.
  bool StillUnsent(std::uint64_t job);
  // The latest event of delivery `job`; nullptr for none.
  std::optional<TJobEvent> Delivery(std::uint64_t job) const;
  // The operator closes the unit on the bench (talven-cli unit close); a bring-up that
  // was stopped closes its own unfinished.
  void CloseUnit(TCloseReason reason = TCloseReason::Operator) { records_.CloseUnit(reason); }
  // The open unit's whole record once everything handed to the records is written;
  // nullopt when none is open or the records cannot be read.
  std::optional<TUnitRecord> OpenUnitRecord();
  int StopsSoFar() const { return Stops(); }
  const TStationFolders& Folders() const { return folders_; }
  // The latest delivery's number, for a record that belongs to it.
  std::uint64_t LastDelivery() const;

  // Ends the run: after a stop the job being handed over is finished (a second stop gives
  // it up) and the ones still waiting are not sent; every delivery gets its final line
  // in the station log. Call before reading the results.
  void Finish();
  // Each delivery's latest event, in the order the deliveries were made.
  std::vector<TJobEvent> Deliveries() const;
  bool Interrupted() const { return interrupted_; }
  // A second stop gave up the job being handed over: its thread may still be inside a
  // spooler call, so the program must end without waiting for it.
  bool Cut() const { return cut_; }
  bool Waits() const { return options_.Wait; }

 private:
  class TRecorder final : public TJobEventSink {
   public:
    void OnJobEvent(const TJobEvent& event) override;
    const TJobEvent* Latest(std::uint64_t job) const;
    std::vector<TJobEvent> InOrder() const;

   private:
    std::map<std::uint64_t, TJobEvent> latest_;
  };
  class TProgress final : public TJobEventSink {
   public:
    explicit TProgress(std::ostream& err) : err_(err) {}
    void OnJobEvent(const TJobEvent& event) override;

   private:
    std::ostream& err_;
    std::size_t shown_ = 0;  // width of the line on screen
  };

  TJobEvent NewDelivery(std::string interface, std::string queue, std::string jobName, std::uint64_t total,
                        std::string sha256 = {});
  TJobEvent NewSerialDelivery(const TSerialTarget& port, std::uint32_t baudRate, std::string jobName,
                              std::uint64_t total, std::string sha256 = {});
  // Throws the error that ends the command for a port that would not open.
  [[noreturn]] void FailOpen(const TSerialTarget& port, const ECommsError& error);
  void Track(std::uint64_t job, std::uint64_t ticket);
  int Stops() const;
  TStatusReading Recorded(TStatusReading reading, std::optional<bool> identityPath = std::nullopt,
                          std::uint64_t verifies = 0);
  TReadingTimes Times() const;

  const TCliEnvironment& environment_;
  std::ostream& err_;
  TSessionOptions options_;
  std::vector<std::uint64_t> spoolerJobs_;
  bool interrupted_ = false;
  bool finished_ = false;
  bool cut_ = false;

  // The channel outlives everything that posts to it.
  TQueueNotifyChannel channel_;
  TRecorder recorder_;
  TProgress progress_;
  TStationFolders folders_;
  TStationSettings settings_;
  std::string run_;
  std::string planProblem_;
  std::optional<TStationPlan> plan_;
  // The unit records outlive the deliveries that report to them.
  TUnitRecords records_;
  TDeliveries deliveries_;
  TComm comm_;
  // Sends the station's waiting units to the line database while the command runs.
  std::unique_ptr<TLineSender> line_;
};

}  // namespace talven::cli
