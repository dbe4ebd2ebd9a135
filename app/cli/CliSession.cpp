#include "app/cli/CliSession.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>

#include "app/cli/CliLine.h"
#include "app/cli/CliStatus.h"
#include "common/OperatorName.h"
#include "common/Sha256.h"
#include "procedures/PrintTests.h"
#include "status/ReadPrinter.h"

namespace talven::cli {

namespace {

using namespace std::chrono_literals;

constexpr const char* kProgram = "talven-cli";

void RealSleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace

// The records and the settings where the environment says; tests give a folder of their
// own for everything.
TStationFolders CliFolders(const TCliEnvironment& environment) {
  return StationFolders(environment.ProgramDirectory, environment.StationLogFolder, environment.StationFolder);
}

// ---- the run's record and the progress line --------------------------------------

void TCliSession::TRecorder::OnJobEvent(const TJobEvent& event) {
  if (event.Stage == TJobStage::Progress) return;
  latest_[event.Job] = event;
}

const TJobEvent* TCliSession::TRecorder::Latest(std::uint64_t job) const {
  const auto found = latest_.find(job);
  return found == latest_.end() ? nullptr : &found->second;
}

std::vector<TJobEvent> TCliSession::TRecorder::InOrder() const {
  std::vector<TJobEvent> events;
  for (const auto& [job, event] : latest_) events.push_back(event);
  return events;
}

void TCliSession::TProgress::OnJobEvent(const TJobEvent& event) {
  if (event.Stage == TJobStage::Progress) {
    const std::uint64_t percent = event.Total > 0 ? event.Bytes * 100 / event.Total : 100;
    std::string text = event.JobName + " on " + event.Port + ": " + std::to_string(event.Bytes) + " of " +
                       std::to_string(event.Total) + " bytes (" + std::to_string(percent) + "%), " +
                       std::to_string(static_cast<std::uint64_t>(event.BytesPerSecond)) + " bytes/s";
    // A shorter line must cover the longer one before it.
    const std::size_t width = text.size();
    if (width < shown_) text.append(shown_ - width, ' ');
    shown_ = std::max(shown_, width);
    err_ << '\r' << text << std::flush;
  } else if (event.Stage == TJobStage::Ended && shown_ > 0) {
    err_ << '\n' << std::flush;
    shown_ = 0;
  }
}

// ---- the session -------------------------------------------------------------------

TCliSession::TCliSession(const TCliEnvironment& environment, std::ostream& err, TSessionOptions options)
    : environment_(environment),
      err_(err),
      options_(std::move(options)),
      progress_(err),
      folders_(CliFolders(environment)),
      settings_(ReadStationSettings(StationSettingsFile(folders_.Station))),
      run_(TStationLog::NewRunName()),
      plan_(options_.Plan ? options_.Plan : StationPlan(folders_.Station, planProblem_)),
      records_(RecordsSettings(folders_.Records, {run_, kProgram, OperatorName(), options_.OwnsUnit}, PlanJudge(plan_)),
               channel_,
               [this](const TRecordsHealth& health) {
                 if (!health.Ok) {
                   err_ << kProgram << ": warning: the unit records cannot be written: " << health.Reason << '\n';
                 }
               },
               {}),
      deliveries_(*environment.StationSpooler, channel_,
                  {.Program = kProgram,
                   .Run = run_,
                   .LogFolder = folders_.Records,
                   // Without --wait a job handed over whole is the end of the story.
                   .Follow = options_.Wait,
                   .Following = {std::chrono::duration_cast<std::chrono::milliseconds>(options_.Timeout), 250ms},
                   .OnLogHealth =
                       [this](const TLogHealth& health) {
                         if (!health.Ok) {
                           err_ << kProgram << ": warning: the station log cannot be written: " << health.Reason
                                << '\n';
                         }
                       },
                   .Records = &records_}),
      comm_(channel_) {
  if (!settings_.Problem.empty()) {
    err_ << kProgram << ": warning: the station's settings are not used: " << settings_.Problem << '\n';
  }
  if (!planProblem_.empty()) err_ << kProgram << ": warning: the station's plan is not used: " << planProblem_ << '\n';
  deliveries_.Listen(recorder_);
  if (environment_.ProgressOnStderr) deliveries_.Listen(progress_);
  comm_.OnRequestHangup = [this](TComm&) { deliveries_.PortHungUp(); };
  line_ = StartLineSender(folders_);
}

TCliSession::~TCliSession() {
  comm_.ClosePort();
  Finish();
}

int TCliSession::Stops() const { return environment_.Stops != nullptr ? environment_.Stops->load() : 0; }

TJobEvent TCliSession::NewDelivery(std::string interface, std::string queue, std::string jobName,
                                   std::uint64_t total, std::string sha256) {
  return deliveries_.NewDelivery(1, options_.Button, std::move(interface), std::move(queue), std::move(jobName),
                                 total, std::move(sha256));
}

TJobEvent TCliSession::NewSerialDelivery(const TSerialTarget& port, std::uint32_t baudRate, std::string jobName,
                                         std::uint64_t total, std::string sha256) {
  return deliveries_.NewSerialDelivery(1, options_.Button, port.Name, baudRate, std::move(jobName), total,
                                       std::move(sha256));
}

void TCliSession::Track(std::uint64_t job, std::uint64_t ticket) {
  if (ticket != 0) spoolerJobs_.push_back(job);
}

void TCliSession::SubmitBuffer(const std::string& interface, const std::string& queue, const std::string& jobName,
                               TByteBuffer bytes) {
  TJobEvent event = NewDelivery(interface, queue, jobName, bytes.size());
  const std::uint64_t job = event.Job;
  Track(job, deliveries_.SubmitBuffer(std::move(event), queue, std::move(bytes)));
}

void TCliSession::SubmitStream(const std::string& queue, const std::string& jobName, TMemoryStream stream,
                               const std::string& sha256, const std::string& fileName) {
  const std::uint64_t total = stream.Position() < stream.Size() ? stream.Size() - stream.Position() : 0;
  TJobEvent event = NewDelivery("firmware", queue, jobName, total, sha256);
  event.File = fileName;
  const std::uint64_t job = event.Job;
  Track(job, deliveries_.SubmitStream(std::move(event), queue, std::move(stream)));
}

void TCliSession::SubmitPrintTest(const TPrintTest& test, const std::string& queue, const std::string& jobName,
                                  TByteBuffer file, const std::string& fileName) {
  TJobEvent event =
      NewDelivery(test.Interface, queue, jobName, file.size() + DrawerKickTrailer.size(), Sha256Hex(file));
  event.File = fileName;
  const std::uint64_t job = event.Job;
  Track(job, deliveries_.SubmitPrintTest(std::move(event), queue, std::move(file)));
}

void TCliSession::WaitForJobs(bool untilHeld) {
  const auto done = [this, untilHeld] {
    return std::all_of(spoolerJobs_.begin(), spoolerJobs_.end(), [this, untilHeld](std::uint64_t job) {
      const TJobEvent* latest = recorder_.Latest(job);
      if (latest == nullptr) return false;
      return IsFinal(*latest) ||
             (untilHeld && (latest->Stage == TJobStage::Sent || latest->Stage == TJobStage::Held));
    });
  };
  // Following ends at the timeout, so this ends; a stop ends the run in Finish.
  while (!channel_.RunUntil([&] { return done() || Stops() > 0; }, std::chrono::hours(1))) {
  }
  if (!done()) interrupted_ = true;
}

void TCliSession::FailOpen(const TSerialTarget& port, const ECommsError& error) {
  // The component's own words, with what can be told about why.
  std::string text = std::string(error.what());
  while (!text.empty() && text.back() == ' ') text.pop_back();
  text += " " + port.Path;
  const bool notAPort = text.starts_with("File handle is not a comm handle");
  if (notAPort) {
    text += ": not a serial port";
  } else if (environment_.PortTrouble) {
    if (const std::string why = environment_.PortTrouble(port.Path); !why.empty()) text += ": " + why;
  }
  throw ECliError(notAPort ? TExitStatus::UnknownTarget : TExitStatus::TransferFailed, text);
}

void TCliSession::TransferOverSerial(const TSerialTarget& port, std::uint32_t baudRate, const TByteBuffer& bytes,
                                     const std::string& fileName) {
  TJobEvent transfer = NewSerialDelivery(port, baudRate, SerialPrintJobName, bytes.size(), Sha256Hex(bytes));
  transfer.File = fileName;
  try {
    deliveries_.StartSerialTransfer(comm_, port.Path, std::move(transfer), bytes, RealSleep);
  } catch (const ECommsError& error) {
    FailOpen(port, error);
  }
  // The window's 100 ms watch; the hang-up event arrives while the channel runs.
  for (;;) {
    channel_.RunFor(100ms);
    if (Stops() > 0) {
      deliveries_.StopSerialTransfer(comm_);
      interrupted_ = true;
      break;
    }
    if (deliveries_.WatchSerialTransfer(comm_)) break;
  }
  channel_.Drain();
}

void TCliSession::CommandOverSerial(const TSerialTarget& port, std::uint32_t baudRate, const TDeviceTest& test,
                                   const std::string& caption) {
  try {
    deliveries_.SendSerialCommand(comm_, port.Path, NewSerialDelivery(port, baudRate, caption, test.Command.size()),
                                  test.Command, RealSleep);
  } catch (const ECommsError& error) {
    FailOpen(port, error);
  }
  channel_.Drain();
}

TStatusReading TCliSession::Recorded(TStatusReading reading, std::optional<bool> identityPath, std::uint64_t verifies) {
  if (reading.Outcome == TReadingOutcome::Stopped) interrupted_ = true;
  deliveries_.RecordReading(1, options_.Button, reading,
                            identityPath.value_or(OnIdentityPath(reading.Target, settings_)), verifies);
  return reading;
}

TStatusReading TCliSession::ReadIdentity(const TReadingTarget& target, std::uint64_t verifies) {
  return Recorded(talven::ReadPrinter(target, Times(), [this] { return Stops() > 0; }), true, verifies);
}

std::optional<TUnitRecord> TCliSession::OpenUnitRecord() {
  records_.WaitUntilWritten(std::chrono::seconds(10));
  const TOpenUnit open = records_.Current();
  if (open.Id == 0) return std::nullopt;
  try {
    TSqliteConnection db(RecordsFile(folders_.Records), std::chrono::seconds(2), true);
    return UnitRecordById(db, open.Id);
  } catch (const ERecordsError&) {
    return std::nullopt;
  }
}

TReadingTimes TCliSession::Times() const {
  TReadingTimes times = environment_.ReadingTimes;
  if (options_.AnswerTimeout) times.Answer = *options_.AnswerTimeout;
  return times;
}

TStatusReading TCliSession::ReadPrinter(const TReadingTarget& target) {
  return Recorded(talven::ReadPrinter(target, Times(), [this] { return Stops() > 0; }));
}

TStatusReading TCliSession::ReadQueuePrinter(const std::string& queue) {
  return Recorded(
      talven::ReadQueuePrinter(*environment_.StationSpooler, queue, Times(), [this] { return Stops() > 0; }));
}

TRestartWait TCliSession::WaitForRestart(const TReadingTarget& target, const std::string& firmwareBefore,
                                         std::optional<std::chrono::milliseconds> within) {
  const TRestartWait wait = talven::WaitForRestart(target, Times(), firmwareBefore, within.value_or(options_.Timeout),
                                                   [this] { return Stops() > 0; });
  if (wait.End == TRestartEnd::Stopped) interrupted_ = true;
  return wait;
}

void TCliSession::RecordFirmwareVerify(const TFirmwareVerify& verify) {
  deliveries_.RecordFirmwareVerify(1, options_.Button, verify);
}

std::optional<TJobEvent> TCliSession::Delivery(std::uint64_t job) const {
  const TJobEvent* latest = recorder_.Latest(job);
  return latest != nullptr ? std::optional(*latest) : std::nullopt;
}

bool TCliSession::StillUnsent(std::uint64_t job) {
  const TJobEvent* latest = recorder_.Latest(job);
  if (latest == nullptr || latest->JobId == 0) return false;
  const std::unique_ptr<QueueWatcher> watcher = environment_.StationSpooler->WatchQueues();
  if (!watcher) return false;
  const TQueueSnapshot look = watcher->Look(latest->Queue, {latest->JobId});
  const auto found = look.Jobs.find(latest->JobId);
  if (!look.Answered || found == look.Jobs.end()) return false;
  return found->second == TSpoolerJobState::Pending || found->second == TSpoolerJobState::Held;
}

TCancelResult TCliSession::CancelUnsentJob(std::uint64_t job) {
  const TJobEvent* latest = recorder_.Latest(job);
  if (latest == nullptr || latest->JobId == 0) return {TCancelOutcome::Finished, "no spooler job"};
  return environment_.StationSpooler->CancelUnsentJob(latest->Queue, latest->JobId);
}

std::uint64_t TCliSession::LastDelivery() const {
  const std::vector<TJobEvent> all = recorder_.InOrder();
  return all.empty() ? 0 : all.back().Job;
}

void TCliSession::Finish() {
  if (finished_) return;
  finished_ = true;
  if (Stops() > 0) interrupted_ = true;
  // After a stop the job being handed over still goes out whole, unless a second stop
  // comes; the ones waiting behind it are not sent.
  const TEndReport end = deliveries_.End(interrupted_ ? TJobsAtEnd::DeliverRunning : TJobsAtEnd::DeliverAll,
                                         [this] { channel_.RunFor(20ms); }, [this] { return Stops() >= 2; });
  channel_.Drain();
  cut_ = end.Cut;
  if (end.LogLinesLost > 0) {
    err_ << kProgram << ": warning: " << end.LogLinesLost << " line(s) could not be written to the station log\n";
  }
  // A second stop ends at once: what the records could not take by then is counted.
  const std::size_t lost = records_.Close(Stops() >= 2 ? std::chrono::milliseconds(200) : std::chrono::seconds(2));
  channel_.Drain();
  if (lost > 0) err_ << kProgram << ": warning: " << lost << " record(s) could not be written to the unit records\n";
  // The command never waits for the line database: a send under way is left to end.
  line_.reset();
  if (const std::string line = LineWarning(folders_.Records, ReadLineSetting(folders_.Station)); !line.empty()) {
    err_ << kProgram << ": warning: " << line << '\n';
  }
}

std::vector<TJobEvent> TCliSession::Deliveries() const { return recorder_.InOrder(); }

}  // namespace talven::cli
