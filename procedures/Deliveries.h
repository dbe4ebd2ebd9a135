// TDeliveries: how the station makes, reports and records every delivery, shared by the
// window (TForm1) and talven-cli, so that a mend to either lands once. It holds the one
// event stream, the station log, the job worker with its follower, and the serial
// transfer and serial command with the window's short waits.
//
// Every delivery gets one line in the station log per stage and exactly one final line,
// also when the program is stopped (End).
//
// Thread contract: everything here belongs to the owner's thread (the window's, or
// talven-cli's main thread), which also runs the notification channel: the worker's and
// the follower's events, the log's health and the serial component's events arrive
// there from its event loop. The TComm passed in belongs to the same thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/MemoryStream.h"
#include "procedures/JobEvents.h"
#include "procedures/JobFollower.h"
#include "procedures/JobWorker.h"
#include "procedures/PrintTests.h"
#include "procedures/StationLog.h"
#include "procedures/UnitEntries.h"
#include "status/StatusReading.h"
#include "transport/serial/NotifyChannel.h"
#include "transport/serial/SerialComm.h"
#include "transport/spooler/Spooler.h"

namespace talven {

struct TDeliverySettings {
  std::string Program{};  // "" for the window, "talven-cli" for the same actions from a script
  // This run's name in the station log and the records; "" makes a new one.
  std::string Run{};
  // Empty: the user's state folder.
  std::filesystem::path LogFolder{};
  // Follow each spooler job to its end; without, a job handed over whole ends as "sent".
  bool Follow = true;
  TJobFollowing Following{};
  // The station log cannot be written, or works again; on the owner's thread.
  std::function<void(const TLogHealth&)> OnLogHealth{};
  // The unit records, when the program keeps them: they hear every delivery's stages and
  // every reading. Outlives this object.
  TUnitRecordsSink* Records = nullptr;
};

// A firmware download checked by reading the printer's firmware before it and after the
// printer came back from its restart.
struct TFirmwareVerify {
  std::uint64_t Job = 0;  // the download's delivery
  TReadingTarget Target;
  std::string Before;   // the versions read; "" when none could be
  std::string After;
  // "changed", "unchanged", "expected", "unexpected", "unknown", "not-sent", "no-restart",
  // "no-answer", "stopped"
  std::string Outcome;
  std::string Detail;
  // What became of a download the printer never took: "cancelled" (it had not been sent),
  // "still-being-delivered"; "" otherwise.
  std::string Download;
};

// What the program's end came to.
struct TEndReport {
  std::vector<TJobNote> Undelivered;  // jobs not delivered whole
  bool Cut = false;                   // a second stop gave up the job being handed over
  std::size_t LogLinesLost = 0;       // lines the station log could not write
};

class TDeliveries {
 public:
  TDeliveries(Spooler& spooler, NotifyChannel& channel, TDeliverySettings settings);
  ~TDeliveries();
  TDeliveries(const TDeliveries&) = delete;
  TDeliveries& operator=(const TDeliveries&) = delete;

  // Hears every event after the station log, in the order added; add before delivering.
  void Listen(TJobEventSink& listener) { events_.Add(listener); }
  TJobWorker& Worker() { return worker_; }
  TJobFollower& Follower() { return follower_; }
  TStationLog& Log() { return log_; }

  // A new delivery of `action`, numbered; the stage, bytes and outcome come later.
  TJobEvent NewDelivery(std::uint64_t action, const std::string& button, std::string interface, std::string queue,
                        std::string jobName, std::uint64_t total, std::string sha256 = {});
  TJobEvent NewSerialDelivery(std::uint64_t action, const std::string& button, std::string port,
                              std::uint32_t baudRate, std::string jobName, std::uint64_t total,
                              std::string sha256 = {});

  // ---- raw jobs: handed to the worker, which returns at once -----------------------
  // No queue (nullopt: none selected) sends nothing and says so.
  TJobWorker::TTicket SubmitBuffer(TJobEvent delivery, std::optional<std::string> queue, TByteBuffer bytes,
                                   std::function<void(const TRawJobResult&)> done = {});
  TJobWorker::TTicket SubmitStream(TJobEvent delivery, std::optional<std::string> queue, TMemoryStream stream,
                                   std::function<void(const TRawJobResult&)> done = {});
  TJobWorker::TTicket SubmitPrintTest(TJobEvent delivery, std::string queue, TByteBuffer file,
                                      std::function<void(const TRawJobResult&)> done = {});

  // ---- the serial print test ------------------------------------------------------
  // Opens `path` at the delivery's baud rate, waits the 50 ms the printer needs, hands
  // every byte to the write thread and records the start. A port that will not open is
  // recorded ("port-error") and its ECommsError thrown.
  void StartSerialTransfer(TComm& comm, const std::string& path, TJobEvent delivery, const TByteBuffer& bytes,
                           const TSleep& sleep);
  bool SerialTransferActive() const { return transfer_.has_value(); }
  // The owner's 100 ms watch: a progress event while bytes wait to leave; once the last
  // one has left (or the port failed), closes the port and records how it ended. True
  // when the transfer has ended.
  bool WatchSerialTransfer(TComm& comm);
  // Closes the port at once (the bytes not yet sent are dropped) and records `outcome`.
  void StopSerialTransfer(TComm& comm, TJobOutcome outcome = TJobOutcome::StoppedByOperator);
  // The serial component reported a worker that failed (OnRequestHangup).
  void PortHungUp() { portLost_ = true; }

  // ---- a device test's serial half ------------------------------------------------
  // Opens the port, waits 5 ms, hands the command over, waits 10 ms and then, bounded,
  // until it has left the port, and closes it: a start line and an end line that says
  // whether every byte left. Throws what OpenPort throws, after recording it.
  void SendSerialCommand(TComm& comm, const std::string& path, TJobEvent delivery,
                         std::span<const std::uint8_t> command, const TSleep& sleep);

  // ---- printer readings: no delivery, a line of their own in the station log --------
  // `identityPath`: it was made through the station's identity path, so it may open and
  // close units in the records.
  // `verifiesJob`: the delivery of this run it was made to verify (a plan's reading
  // after a print test or a download); 0 for none.
  void RecordReading(std::uint64_t action, const std::string& button, const TStatusReading& reading,
                     bool identityPath = false, std::uint64_t verifiesJob = 0);
  void RecordFirmwareVerify(std::uint64_t action, const std::string& button, const TFirmwareVerify& verify);

  // ---- the program's end ----------------------------------------------------------
  // Takes no more jobs, ends them as `how` says (turning the event loop through
  // `pump`); after a close (DeliverAll) waits a few seconds for the spooler's word on the
  // jobs it holds; gives the jobs still followed a last look and their final lines, and
  // writes the station log within `logBound`. `stopAtOnce` (checked between pumps)
  // gives up the job being handed over and stops the waiting. A serial transfer must
  // have been stopped first.
  TEndReport End(TJobsAtEnd how, const std::function<void()>& pump, const std::function<bool()>& stopAtOnce,
                 std::chrono::milliseconds logBound = std::chrono::seconds(2));

  // ---- the unit records ---------------------------------------------------------------
  // The continuous cutter test stopped: its one step ends.
  void EndContinuousCutterTest();
  const std::string& Run() const { return run_; }

 private:
  struct TSerialTransfer {
    TJobEvent Event;
    std::chrono::steady_clock::time_point Started;
  };
  void Emit(TJobEvent event);
  // The unit open now, as the records know it, on a delivery's first stage.
  void StampUnit(TJobEvent& event) const;
  static void NameCommand(TJobEvent& event, std::span<const std::uint8_t> bytes);
  void EndTransfer(TComm& comm, TJobOutcome outcome);

  TDeliverySettings settings_;
  std::string run_;
  // Hands every stage to the unit records, after the station log.
  class TRecordsListener final : public TJobEventSink {
   public:
    explicit TRecordsListener(TUnitRecordsSink* records) : records_(records) {}
    void OnJobEvent(const TJobEvent& event) override {
      if (records_ != nullptr && event.Stage != TJobStage::Progress) records_->AddStep({event});
    }

   private:
    TUnitRecordsSink* records_;
  };
  // Every delivery's stages go to the station log, then to the owner's listeners.
  TJobEvents events_;
  TStationLog log_;
  TRecordsListener records_;
  TJobFollower follower_;
  TJobWorker worker_;
  std::uint64_t deliveries_ = 0;
  std::optional<TSerialTransfer> transfer_;
  bool portLost_ = false;
};

}  // namespace talven
