#include "procedures/Deliveries.h"

#include <memory>
#include <utility>

#include "common/JsonText.h"
#include "common/Sha256.h"
#include "common/StateFolder.h"
#include "procedures/Commands.h"
#include "status/PrinterQuestions.h"
#include "status/ReadingRecord.h"
#include "transport/spooler/RawJob.h"

namespace talven {

namespace {

// How long the program's end after a close waits for the spooler's last word on its jobs.
constexpr std::chrono::seconds kSettleAfterClose{5};

TStationLogSettings LogSettings(const TDeliverySettings& settings, const std::string& run) {
  TStationLogSettings log;
  log.Folder = settings.LogFolder.empty() ? UserStateFolder() : settings.LogFolder;
  log.Run = run;
  return log;
}

void Member(std::string& json, const std::string& name, const std::string& value) {
  json += ",";
  AppendJsonString(json, name);
  json += ":" + value;
}

// The members every reading line starts with: what it is and who asked for it.
std::string ReadingHead(const char* kind, std::uint64_t action, const std::string& button, const std::string& program) {
  std::string json;
  Member(json, "kind", JsonString(kind));
  Member(json, "action", std::to_string(action));
  if (!button.empty()) Member(json, "button", JsonString(button));
  if (!program.empty()) Member(json, "program", JsonString(program));
  return json;
}

}  // namespace

TDeliveries::TDeliveries(Spooler& spooler, NotifyChannel& channel, TDeliverySettings settings)
    : settings_(std::move(settings)),
      run_(settings_.Run.empty() ? TStationLog::NewRunName() : settings_.Run),
      log_(LogSettings(settings_, run_), channel,
           [this](const TLogHealth& health) {
             if (settings_.OnLogHealth) settings_.OnLogHealth(health);
           }),
      records_(settings_.Records),
      follower_(spooler, channel, events_, settings_.Following),
      worker_(spooler, channel, &events_, settings_.Follow ? &follower_ : nullptr) {
  events_.Add(log_);
  events_.Add(records_);
}

TDeliveries::~TDeliveries() = default;

void TDeliveries::Emit(TJobEvent event) {
  event.Time = std::chrono::system_clock::now();
  events_.OnJobEvent(event);
}

TJobEvent TDeliveries::NewDelivery(std::uint64_t action, const std::string& button, std::string interface,
                                   std::string queue, std::string jobName, std::uint64_t total, std::string sha256) {
  TJobEvent event = talven::NewDelivery(action, ++deliveries_, button, std::move(interface), std::move(queue),
                                        std::move(jobName), total, std::move(sha256));
  event.Program = settings_.Program;
  StampUnit(event);
  return event;
}

TJobEvent TDeliveries::NewSerialDelivery(std::uint64_t action, const std::string& button, std::string port,
                                         std::uint32_t baudRate, std::string jobName, std::uint64_t total,
                                         std::string sha256) {
  TJobEvent event = NewDelivery(action, button, "serial", {}, std::move(jobName), total, std::move(sha256));
  event.Port = std::move(port);
  event.BaudRate = baudRate;
  return event;
}

// ---- raw jobs ------------------------------------------------------------------------

namespace {

// A job whose content is shared rather than copied (std::function wants a copyable job;
// a firmware image may be megabytes), run by `send` on the worker's thread.
template <typename TContent, typename TSend>
TJob SharedJob(TJobEvent delivery, TContent content, TSend send,
               std::function<void(const TRawJobResult&)> done) {
  return {std::move(delivery),
          [shared = std::make_shared<TContent>(std::move(content)), send = std::move(send)](
              Spooler& spooler, TJobProgress& progress) { return send(spooler, *shared, progress); },
          std::move(done)};
}

}  // namespace

TJobWorker::TTicket TDeliveries::SubmitBuffer(TJobEvent delivery, std::optional<std::string> queue, TByteBuffer bytes,
                                              std::function<void(const TRawJobResult&)> done) {
  NameCommand(delivery, bytes);
  const std::string jobName = delivery.JobName;
  return worker_.Submit(SharedJob(
      std::move(delivery), std::move(bytes),
      [queue = std::move(queue), jobName](Spooler& spooler, const TByteBuffer& content, TJobProgress& progress) {
        return RunBufferJob(spooler, queue, jobName, content, &progress);
      },
      std::move(done)));
}

TJobWorker::TTicket TDeliveries::SubmitStream(TJobEvent delivery, std::optional<std::string> queue,
                                              TMemoryStream stream, std::function<void(const TRawJobResult&)> done) {
  const std::string jobName = delivery.JobName;
  return worker_.Submit(SharedJob(
      std::move(delivery), std::move(stream),
      [queue = std::move(queue), jobName](Spooler& spooler, TMemoryStream& content, TJobProgress& progress) {
        return RunStreamJob(spooler, queue, jobName, content, &progress);
      },
      std::move(done)));
}

TJobWorker::TTicket TDeliveries::SubmitPrintTest(TJobEvent delivery, std::string queue, TByteBuffer file,
                                                 std::function<void(const TRawJobResult&)> done) {
  const std::string jobName = delivery.JobName;
  return worker_.Submit(SharedJob(
      std::move(delivery), std::move(file),
      [queue = std::move(queue), jobName](Spooler& spooler, const TByteBuffer& content, TJobProgress& progress) {
        return SendPrintTestJob(spooler, queue, jobName, content, &progress);
      },
      std::move(done)));
}

// ---- the serial print test -----------------------------------------------------------

void TDeliveries::StartSerialTransfer(TComm& comm, const std::string& path, TJobEvent delivery,
                                      const TByteBuffer& bytes, const TSleep& sleep) {
  comm.SetCommName(path);
  comm.SetBaudRate(delivery.BaudRate);
  try {
    comm.OpenPort();
  } catch (const ECommsError& error) {
    delivery.Stage = TJobStage::Ended;
    delivery.Outcome = TJobOutcome::PortError;
    delivery.Detail = error.what();
    Emit(std::move(delivery));
    throw;
  }
  portLost_ = false;
  sleep(std::chrono::milliseconds(50));
  WriteInBlocks(comm, bytes);
  delivery.Stage = TJobStage::HandedOver;
  transfer_ = TSerialTransfer{delivery, std::chrono::steady_clock::now()};
  Emit(std::move(delivery));
}

bool TDeliveries::WatchSerialTransfer(TComm& comm) {
  if (!transfer_) return true;
  if (!comm.TransmitIdle()) {
    TJobEvent progress = transfer_->Event;
    progress.Stage = TJobStage::Progress;
    progress.Bytes = comm.BytesWritten();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - transfer_->Started).count();
    progress.BytesPerSecond = seconds > 0 ? static_cast<double>(progress.Bytes) / seconds : 0;
    Emit(std::move(progress));
    return false;
  }
  // A worker that failed leaves the transfer idle too: the bytes that left tell it from
  // the end.
  comm.ClosePort();
  const bool lost = portLost_ || comm.BytesWritten() < transfer_->Event.Total;
  EndTransfer(comm, lost ? TJobOutcome::PortLost : TJobOutcome::AllWritten);
  return true;
}

void TDeliveries::StopSerialTransfer(TComm& comm, TJobOutcome outcome) {
  comm.ClosePort();
  EndTransfer(comm, outcome);
}

void TDeliveries::EndTransfer(TComm& comm, TJobOutcome outcome) {
  if (!transfer_) return;
  TJobEvent ended = std::move(transfer_->Event);
  transfer_.reset();
  ended.Stage = TJobStage::Ended;
  ended.Outcome = outcome;
  ended.Bytes = comm.BytesWritten();
  if (outcome == TJobOutcome::PortLost) ended.Detail = "the port failed or went away during the transfer";
  Emit(std::move(ended));
}

// ---- a device test's serial half -------------------------------------------------------

void TDeliveries::SendSerialCommand(TComm& comm, const std::string& path, TJobEvent delivery,
                                    std::span<const std::uint8_t> command, const TSleep& sleep) {
  NameCommand(delivery, command);
  bool opened = false;
  // The start line once the port is open and the command handed over, as for a transfer.
  const TSleep sleepAndRecord = [&](std::chrono::milliseconds duration) {
    if (!opened) {
      opened = true;
      TJobEvent start = delivery;
      start.Stage = TJobStage::HandedOver;
      Emit(std::move(start));
    }
    sleep(duration);
  };
  try {
    SendCommandOverSerial(comm, path, delivery.BaudRate, command, sleepAndRecord);
  } catch (const ECommsError& error) {
    delivery.Stage = TJobStage::Ended;
    delivery.Outcome = TJobOutcome::PortError;
    delivery.Detail = error.what();
    Emit(std::move(delivery));
    throw;
  }
  delivery.Stage = TJobStage::Ended;
  delivery.Bytes = comm.BytesWritten();
  delivery.Outcome = delivery.Bytes >= command.size() ? TJobOutcome::AllWritten : TJobOutcome::Failed;
  if (delivery.Outcome == TJobOutcome::Failed) {
    delivery.Detail = "the port closed before the command had left it";
  }
  Emit(std::move(delivery));
}

// ---- printer readings ----------------------------------------------------------------------

void TDeliveries::RecordReading(std::uint64_t action, const std::string& button, const TStatusReading& reading,
                                bool identityPath, std::uint64_t verifiesJob) {
  const auto time = std::chrono::system_clock::now();
  std::string members = ReadingHead("status", action, button, settings_.Program);
  if (verifiesJob != 0) Member(members, "verifies_job", std::to_string(verifiesJob));
  std::string fields;
  for (const auto& [name, value] : ReadingFields(reading)) {
    Member(members, name, value);
    Member(fields, name, value);
  }
  log_.AppendRecord(time, members);
  if (settings_.Records != nullptr) {
    fields[0] = '{';
    settings_.Records->AddReading(
        {time, action, button, identityPath, reading, fields + "}", verifiesJob != 0 ? run_ : "", verifiesJob});
  }
}

void TDeliveries::EndContinuousCutterTest() {
  if (settings_.Records != nullptr) settings_.Records->EndContinuous();
}

void TDeliveries::NameCommand(TJobEvent& event, std::span<const std::uint8_t> bytes) {
  // A command is a few bytes, and what it carried (the factory parameters' values) is
  // what a plan judges it by; a file is named by its checksum instead.
  constexpr std::size_t kLongestCommand = 64;
  if (event.File.empty() && event.Sha256.empty() && bytes.size() <= kLongestCommand) event.Command = HexBytes(bytes);
}

void TDeliveries::StampUnit(TJobEvent& event) const {
  if (settings_.Records == nullptr) return;
  const TOpenUnit unit = settings_.Records->Current();
  event.Unit = unit.Id;
  event.SerialNumber = unit.SerialNumber.value_or("");
}

void TDeliveries::RecordFirmwareVerify(std::uint64_t action, const std::string& button,
                                       const TFirmwareVerify& verify) {
  std::string members = ReadingHead("firmware-check", action, button, settings_.Program);
  if (verify.Job > 0) Member(members, "job", std::to_string(verify.Job));
  for (const auto& [name, value] : TargetFields(verify.Target)) Member(members, name, value);
  // A version that was not read is absent, as in a reading's line.
  if (!verify.Before.empty()) Member(members, "firmware_before", JsonString(verify.Before));
  if (!verify.After.empty()) Member(members, "firmware_after", JsonString(verify.After));
  Member(members, "outcome", JsonString(verify.Outcome));
  if (!verify.Download.empty()) Member(members, "download", JsonString(verify.Download));
  if (!verify.Detail.empty()) Member(members, "detail", JsonString(verify.Detail));
  log_.AppendRecord(std::chrono::system_clock::now(), members);
  if (settings_.Records != nullptr && verify.Job > 0) {
    settings_.Records->AddFirmwareCheck({run_, verify.Job, verify.Before, verify.After, verify.Outcome});
  }
}

// ---- the program's end -------------------------------------------------------------------

TEndReport TDeliveries::End(TJobsAtEnd how, const std::function<void()>& pump,
                            const std::function<bool()>& stopAtOnce, std::chrono::milliseconds logBound) {
  TEndReport report;
  report.Undelivered = worker_.Finish(how, [&] {
    if (pump) pump();
    if (stopAtOnce && stopAtOnce()) report.Cut = true;
    return report.Cut;
  });
  // After a close, the jobs with the spooler get a few seconds to end, so that most lines
  // say how they ended rather than that they were still waiting; a stop does not wait.
  if (how == TJobsAtEnd::DeliverAll && !report.Cut) {
    const auto settle = std::chrono::steady_clock::now() + kSettleAfterClose;
    while (follower_.Following() > 0 && std::chrono::steady_clock::now() < settle) {
      if (pump) pump();
      if (stopAtOnce && stopAtOnce()) break;
      follower_.WaitUntilNothingFollowed(std::chrono::milliseconds(20));
    }
  }
  // One last look for the jobs still followed; a program stopped twice does not wait.
  follower_.Finish(report.Cut ? std::chrono::milliseconds(0) : settings_.Following.Interval * 3);
  if (pump) pump();
  report.LogLinesLost = log_.Close(logBound);
  return report;
}

}  // namespace talven
