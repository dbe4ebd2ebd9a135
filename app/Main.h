// TForm1: the main window's module. Its handlers read the controls through TFormView,
// call the procedure of their action and report through message boxes. The module-wide
// state (TestFileBuffer, SerialPrintActive, FirmwareImage) lives here for the program's
// lifetime.
//
// Thread contract: everything here runs on the window's thread. cm1's events and the
// results of raw jobs arrive on that thread through the NotifyChannel given at
// construction. Raw jobs run on the job worker, so no handler waits on the spooler.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <filesystem>
#include <functional>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/FormView.h"
#include "common/MemoryStream.h"
#include "discovery/SerialPorts.h"
#include "app/StatusLine.h"
#include "line/LineSender.h"
#include "procedures/Actions.h"
#include "procedures/Deliveries.h"
#include "procedures/JobEvents.h"
#include "procedures/JobWorker.h"
#include "app/StationFiles.h"
#include "records/StationSettings.h"
#include "records/UnitRecords.h"
#include "status/BackgroundReading.h"
#include "status/StatusReading.h"
#include "transport/serial/NotifyChannel.h"
#include "transport/serial/SerialComm.h"
#include "transport/spooler/Spooler.h"

namespace talven {

struct TFormEnvironment {
  // The folder of the running executable: its test files are listed first, then those of
  // the station's folder (TestFileFolders).
  std::filesystem::path ProgramDirectory;
  std::function<void(std::vector<TSerialPortName>&)> ListSerialPorts;
  // Caption of plain boxes and of errors that escape a handler; empty: ApplicationTitle().
  std::string ApplicationTitle;
  // Where the station log and the unit records go; empty: the station's records folder
  // (StationFolders), the user's state folder when run uninstalled.
  std::filesystem::path StationLogFolder;
  // Where the station's settings are read; empty: the station's folder, or with a
  // StationLogFolder given, that folder.
  std::filesystem::path StationFolder;
  // How long a job's outcome is followed on the spooler.
  TJobFollowing Following;
  // How long a status reading waits for each answer.
  TReadingTimes ReadingTimes;
};

// The running executable's full path.
std::filesystem::path ExecutablePath();
// The folder of the running executable.
std::filesystem::path ExecutableDirectory();
// The program file's name without its extension, so a renamed program shows its own name.
std::string ApplicationTitle();

// The text shown for an error that escaped a handler: a full stop is appended unless
// the text is empty or already ends in a character at or below '.'.
std::string WithFullStop(const std::string& text);

// What the program's end says on its error output: each job not delivered, and the
// station log's lines it could not write; "" when all went well.
std::string EndReportText(const std::string& program, const TEndReport& end);

class TForm1 {
 public:
  TForm1(TFormView& view, Spooler& spooler, NotifyChannel& channel, TFormEnvironment environment);
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  void FormCreate();
  // The window is closing: stop the timers and close the serial port before the
  // event loop ends, so no worker outlives the window. Results of jobs that end later
  // still reach the station log, but no box.
  void FormClose();
  // After the window has closed: every job the operator started goes out, each gets its
  // final line in the station log (see TDeliveries::End). The program's event loop turns
  // through `pump`; `stopAtOnce` gives up the job being handed over.
  TEndReport FinishJobs(const std::function<void()>& pump, const std::function<bool()>& stopAtOnce);

  // Entry of every click and tick: runs the handler and shows an error that escapes it
  // in a box, so nothing reaches the event loop.
  void Click(TControlId control);
  void Tick(TTimerId timer);

  // Where the handlers' raw jobs run; the program finishes them after the window closes.
  TJobWorker& Jobs() { return deliveries_.Worker(); }
  TStationLog& StationLog() { return deliveries_.Log(); }
  TUnitRecords& Records() { return records_; }
  TDeliveries& Deliveries() { return deliveries_; }

  TComm cm1;
  TByteBuffer TestFileBuffer;
  bool SerialPrintActive = false;
  TMemoryStream FirmwareImage;

 private:
  void btnChoseFWClick();
  void btnUpdateFWClick();
  void btnCOMClick();
  void tmrCOMTimer();
  void btnFeedClick();
  void btnBuzzerClick();
  void btnCutterClick();
  void btnDrawerClick();
  void btnLPTTestClick();
  void btnUSBTestClick();
  void btnETHTestClick();
  void btnBlackBlock_TestClick();
  void btnSBaseSetClick();
  void btnTest_CutterClick();
  void btnCutter_ContinuousClick();
  void tmrCutterTimer();
  void btnResetClick();
  void btnReadStatusClick();

  // Closes the unit on the bench in the records.
  void btnNextUnitClick();
  // The open unit's record on the unit strip, in red when a step or the plan's verdict failed.
  void ShowUnit(const TUnitSummary& unit);
  // The line database's word joins the unit strip, at its right, while units wait for it.
  void ShowLine(const TLineHealth& health);
  void ShowUnitStrip();
  // The plan's readings between actions: after a print test's job ended, the unit read
  // through its identity path; after a download, once it has restarted. One at a time,
  // after the operator's own; the stage ended of the delivery they verify starts them.
  void PlanVerifies(const TJobEvent& event);
  void StartVerification();
  std::optional<TReadingTarget> IdentityTarget() const;
  // Reads the printer over `serial`, or else the network queue's printer, records the
  // reading and shows it as news of `action`; a serial reading that gets no answer goes on
  // to `queue`'s printer. `lead` comes before the text shown.
  void StartReading(std::uint64_t action, const std::string& button, std::optional<TReadingTarget> serial,
                    std::optional<std::string> queue, std::string lead);
  // A serial action needs the port: a reading that holds it ends first.
  void FreePortFromReading();

  // Hand one job for the firmware queue to the worker; the ticket tells when it ended.
  TJobWorker::TTicket SendBufferToPrint(const std::string& jobName, std::span<const std::uint8_t> data);
  TJobWorker::TTicket SendStreamToPrint(const std::string& jobName, TMemoryStream stream,
                                        const std::string& sha256, const std::string& file);

  void LoadTestFile(TControlId fileList);
  void RunSpoolerPrintTest(TControlId fileList, TControlId queueList, const TPrintTest& test);
  void RunDeviceTest(TControlId button, const TDeviceTest& test);
  // The firmware queue's selection; none sends nothing.
  std::optional<std::string> DriverQueue() const;
  // The device path behind the selected port, "" with no selection (the open then fails).
  std::string SelectedPort() const;
  std::uint32_t SelectedBaudRate() const;
  void ShowSerialIdle();
  // A delivery of the current action, as the events describe it.
  TJobEvent Delivery(std::string interface, std::string queue, std::string jobName, std::uint64_t total,
                     std::string sha256 = {});
  TJobEvent SerialDelivery(std::string jobName, std::uint64_t total, std::string sha256 = {});
  void ShowFirmwareError(const std::string& text);
  // Runs a handler as the action of `actor`, and shows an error that escapes it. A tick
  // that runs while the handler waits in a box is an action of its own; the handler
  // resumes as its own action.
  void RunAction(std::string actor, bool newAction, const std::function<void()>& handler);
  void Guarded(const std::function<void()>& handler);

  TFormView& view_;
  Spooler& spooler_;
  TFormEnvironment environment_;
  TStatusLine statusLine_;
  TStationFolders folders_;
  TStationSettings settings_;
  std::string run_;
  std::string planProblem_;
  std::optional<TStationPlan> plan_;
  // The unit records outlive the deliveries that report to them.
  TUnitRecords records_;
  // Every delivery's stages go to the station log, the unit records and the status line.
  TDeliveries deliveries_;
  // The station's closed units to the line database, when the station has one.
  std::unique_ptr<TLineSender> lineSender_;
  TUnitSummary unit_;
  TLineHealth lineHealth_;
  std::uint64_t actions_ = 0;  // clicks and cutter ticks so far
  // The action whose handler runs: its number and its control or timer.
  std::uint64_t action_ = 0;
  std::string actor_;
  bool closed_ = false;
  std::string firmwareSha256_;  // of the firmware file behind FirmwareImage
  // The continuous cutter test's last job: a tick adds none while it waits.
  TJobWorker::TTicket cutterJob_ = 0;
  struct TVerification {
    std::uint64_t Job = 0;  // the delivery it verifies
    std::string Step;       // "print", "firmware"
  };
  std::deque<TVerification> verifications_;
  std::set<std::uint64_t> watchedDownloads_;  // downloads watched since the spooler held them
  // Hears the deliveries' stages for the plan's readings.
  class TVerifier final : public TJobEventSink {
   public:
    explicit TVerifier(TForm1& form) : form_(form) {}
    void OnJobEvent(const TJobEvent& event) override { form_.PlanVerifies(event); }

   private:
    TForm1& form_;
  } verifier_{*this};
  // Status readings run beside the window; declared last, so they end before the status
  // line and the log their results go to.
  TBackgroundReading readings_;
  bool serialReading_ = false;  // the reading under way holds the serial port
};

}  // namespace talven
