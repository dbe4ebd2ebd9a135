#include "app/cli/CliSession.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>

#include "app/cli/CliStatus.h"
#include "common/Sha256.h"
#include "common/StateFolder.h"
#include "procedures/PrintTests.h"
#include "transport/spooler/RawJob.h"

namespace talven::cli {

namespace {

using namespace std::chrono_literals;

constexpr const char* kProgram = "talven-cli";

void RealSleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace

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
      log_({.Folder = environment.StationLogFolder.empty() ? UserStateFolder() : environment.StationLogFolder,
            .Run = TStationLog::NewRunName()},
           channel_,
           [this](const TLogHealth& health) {
             err_ << kProgram << ": warning: the station log cannot be written: " << health.Reason << '\n';
           }),
      worker_(*environment.StationSpooler, channel_, &events_,
              TJobFollowing{std::chrono::duration_cast<std::chrono::milliseconds>(options_.Timeout), 250ms}),
      comm_(channel_) {
  events_.Add(recorder_);
  events_.Add(log_);
  if (environment_.ProgressOnStderr) events_.Add(progress_);
  comm_.OnRequestHangup = [this](TComm&) { portLost_ = true; };
}

TCliSession::~TCliSession() { comm_.ClosePort(); }

bool TCliSession::Stopping() const {
  return environment_.StopRequested != nullptr && environment_.StopRequested->load();
}

TJobEvent TCliSession::NewDelivery(std::string interface, std::string queue, std::string jobName,
                                   std::uint64_t total, std::string sha256) {
  TJobEvent event = talven::NewDelivery(1, ++deliveries_, options_.Button, std::move(interface), std::move(queue),
                                        std::move(jobName), total, std::move(sha256));
  event.Program = kProgram;
  return event;
}

TJobEvent TCliSession::NewSerialDelivery(const TSerialTarget& port, std::uint32_t baudRate, std::string jobName,
                                         std::uint64_t total, std::string sha256) {
  TJobEvent event = NewDelivery("serial", {}, std::move(jobName), total, std::move(sha256));
  event.Port = port.Name;
  event.BaudRate = baudRate;
  return event;
}

void TCliSession::Submit(TJob job) {
  const std::uint64_t number = job.Event.Job;
  if (worker_.Submit(std::move(job)) != 0) spoolerJobs_.push_back(number);
}

void TCliSession::SubmitBuffer(const std::string& interface, const std::string& queue, const std::string& jobName,
                               TByteBuffer bytes) {
  TJobEvent event = NewDelivery(interface, queue, jobName, bytes.size());
  Submit({std::move(event),
          [queue, jobName, shared = std::make_shared<const TByteBuffer>(std::move(bytes))](Spooler& spooler) {
            return RunBufferJob(spooler, queue, jobName, *shared);
          },
          {}});
}

void TCliSession::SubmitStream(const std::string& queue, const std::string& jobName, TMemoryStream stream,
                               const std::string& sha256) {
  const std::uint64_t total = stream.Position() < stream.Size() ? stream.Size() - stream.Position() : 0;
  TJobEvent event = NewDelivery("firmware", queue, jobName, total, sha256);
  Submit({std::move(event),
          [queue, jobName, shared = std::make_shared<TMemoryStream>(std::move(stream))](Spooler& spooler) {
            return RunStreamJob(spooler, queue, jobName, *shared);
          },
          {}});
}

void TCliSession::SubmitPrintTest(const TPrintTest& test, const std::string& queue, const std::string& jobName,
                                  TByteBuffer file) {
  TJobEvent event =
      NewDelivery(test.Interface, queue, jobName, file.size() + DrawerKickTrailer.size(), Sha256Hex(file));
  Submit({std::move(event),
          [queue, jobName, shared = std::make_shared<const TByteBuffer>(std::move(file))](Spooler& spooler) {
            return SendPrintTestJob(spooler, queue, jobName, *shared);
          },
          {}});
}

void TCliSession::WaitForJobs() {
  const auto done = [this] {
    return std::all_of(spoolerJobs_.begin(), spoolerJobs_.end(), [this](std::uint64_t job) {
      const TJobEvent* latest = recorder_.Latest(job);
      if (latest == nullptr) return false;
      return latest->Stage == TJobStage::Ended || (!options_.Wait && latest->Stage == TJobStage::Sent);
    });
  };
  // Each spooler call is bounded and following ends at the timeout, so this ends.
  while (!channel_.RunUntil([&] { return done() || Stopping(); }, std::chrono::hours(1))) {
  }
  if (!done()) interrupted_ = true;
}

void TCliSession::FailOpen(TJobEvent event, const TSerialTarget& port, const ECommsError& error) {
  event.Time = std::chrono::system_clock::now();
  event.Stage = TJobStage::Ended;
  event.Outcome = TJobOutcome::PortError;
  event.Detail = error.what();
  events_.OnJobEvent(event);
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

void TCliSession::TransferOverSerial(const TSerialTarget& port, std::uint32_t baudRate, const TByteBuffer& bytes) {
  TJobEvent event = NewSerialDelivery(port, baudRate, SerialPrintJobName, bytes.size(), Sha256Hex(bytes));
  comm_.SetCommName(port.Path);
  comm_.SetBaudRate(baudRate);
  portLost_ = false;
  try {
    comm_.OpenPort();
  } catch (const ECommsError& error) {
    FailOpen(std::move(event), port, error);
  }
  // The same pause between the open and the first byte as the window's.
  RealSleep(50ms);
  WriteInBlocks(comm_, bytes);
  event.Time = std::chrono::system_clock::now();
  events_.OnJobEvent(event);

  const auto started = std::chrono::steady_clock::now();
  TJobOutcome outcome = TJobOutcome::AllWritten;
  // The window's 100 ms watch; the hang-up event arrives while the channel runs.
  for (;;) {
    channel_.RunFor(100ms);
    if (comm_.TransmitIdle()) break;
    if (Stopping()) {
      outcome = TJobOutcome::StoppedByOperator;
      interrupted_ = true;
      break;
    }
    TJobEvent progress = event;
    progress.Time = std::chrono::system_clock::now();
    progress.Stage = TJobStage::Progress;
    progress.Bytes = comm_.BytesWritten();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    progress.BytesPerSecond = seconds > 0 ? static_cast<double>(progress.Bytes) / seconds : 0;
    events_.OnJobEvent(progress);
  }
  comm_.ClosePort();
  channel_.Drain();
  // A worker that failed leaves the transfer idle too: the bytes tell it from the end.
  if (outcome == TJobOutcome::AllWritten && (portLost_ || comm_.BytesWritten() < bytes.size())) {
    outcome = TJobOutcome::PortLost;
  }
  event.Time = std::chrono::system_clock::now();
  event.Stage = TJobStage::Ended;
  event.Outcome = outcome;
  event.Bytes = comm_.BytesWritten();
  if (outcome == TJobOutcome::PortLost) event.Detail = "the port failed or went away during the transfer";
  events_.OnJobEvent(event);
}

void TCliSession::CommandOverSerial(const TSerialTarget& port, std::uint32_t baudRate, const TDeviceTest& test,
                                   const std::string& caption) {
  TJobEvent event = NewSerialDelivery(port, baudRate, caption, test.Command.size());
  try {
    SendCommandOverSerial(comm_, port.Path, baudRate, test.Command, RealSleep);
  } catch (const ECommsError& error) {
    FailOpen(std::move(event), port, error);
  }
  channel_.Drain();
  event.Time = std::chrono::system_clock::now();
  event.Stage = TJobStage::Ended;
  event.Bytes = comm_.BytesWritten();
  event.Outcome = event.Bytes >= test.Command.size() ? TJobOutcome::AllWritten : TJobOutcome::Failed;
  if (event.Outcome == TJobOutcome::Failed) event.Detail = "the port closed before the command was written";
  events_.OnJobEvent(event);
}

void TCliSession::Finish() {
  channel_.Drain();
  if (!log_.WaitUntilWritten(std::chrono::seconds(10))) {
    err_ << kProgram << ": warning: the station log is still being written\n";
  }
  // A log that could not be written says so through the channel.
  channel_.Drain();
}

std::vector<TJobEvent> TCliSession::Deliveries() const { return recorder_.InOrder(); }

}  // namespace talven::cli
