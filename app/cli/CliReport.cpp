#include "app/cli/CliReport.h"

#include "common/JsonText.h"
#include "procedures/StationLog.h"
#include "status/ReadingRecord.h"

namespace talven::cli {

namespace {

bool IsSerial(const TJobEvent& delivery) { return delivery.Interface == "serial"; }

std::string Target(const TJobEvent& delivery) {
  if (IsSerial(delivery)) return delivery.JobName + " on " + delivery.Port;
  return delivery.JobName + " to " + (delivery.Queue.empty() ? "no queue" : delivery.Queue);
}

std::string OutcomeWord(const TJobEvent& delivery) {
  if (delivery.Stage == TJobStage::Sent) return "sent";
  if (delivery.Stage == TJobStage::Held) return "queue stopped";
  if (delivery.Stage != TJobStage::Ended) return "not handed over";
  return OutcomeName(delivery.Outcome);
}

}  // namespace

void TJsonObject::Name(std::string_view name) {
  if (!fields_.empty()) fields_ += ',';
  AppendJsonString(fields_, name);
  fields_ += ':';
}

TJsonObject& TJsonObject::Add(std::string_view name, std::string_view text) {
  Name(name);
  AppendJsonString(fields_, text);
  return *this;
}

TJsonObject& TJsonObject::Add(std::string_view name, std::uint64_t number) {
  Name(name);
  fields_ += std::to_string(number);
  return *this;
}

TJsonObject& TJsonObject::Add(std::string_view name, bool value) {
  Name(name);
  fields_ += value ? "true" : "false";
  return *this;
}

TJsonObject& TJsonObject::AddRaw(std::string_view name, std::string_view json) {
  Name(name);
  fields_ += json;
  return *this;
}

TJsonObject& TJsonObject::Merge(const TJsonObject& other) {
  if (!fields_.empty() && !other.fields_.empty()) fields_ += ',';
  fields_ += other.fields_;
  return *this;
}

std::string JsonArray(const std::vector<std::string>& items) {
  std::string json = "[";
  for (const std::string& item : items) json += (json.size() > 1 ? "," : "") + item;
  return json + "]";
}

TExitStatus StatusOf(const TJobEvent& delivery, bool wait) {
  if (delivery.Stage == TJobStage::Sent || delivery.Stage == TJobStage::Held) {
    return wait ? TExitStatus::NotCompleted : TExitStatus::Ok;
  }
  if (delivery.Stage != TJobStage::Ended) return TExitStatus::TransferFailed;
  switch (delivery.Outcome) {
    case TJobOutcome::Completed:
    case TJobOutcome::AllWritten:
      return TExitStatus::Ok;
    // Handed over whole, but the spooler cannot say more: enough unless asked to wait.
    case TJobOutcome::Sent:
      return wait ? TExitStatus::NotCompleted : TExitStatus::Ok;
    case TJobOutcome::Aborted:
    case TJobOutcome::Cancelled:
    case TJobOutcome::Stopped:
    case TJobOutcome::StillWaiting:
      return TExitStatus::NotCompleted;
    case TJobOutcome::StoppedByOperator:
    case TJobOutcome::NotSent:
      return TExitStatus::Interrupted;
    case TJobOutcome::None:
    case TJobOutcome::NotOpened:
    case TJobOutcome::Failed:
    case TJobOutcome::PortLost:
    case TJobOutcome::PortError:
      return TExitStatus::TransferFailed;
  }
  return TExitStatus::TransferFailed;
}

std::string DeliveryText(const TJobEvent& delivery) {
  std::string text = Target(delivery);
  if (IsSerial(delivery)) text += " at " + std::to_string(delivery.BaudRate) + " baud";
  text += ": " + std::to_string(delivery.Bytes) + " of " + std::to_string(delivery.Total) + " bytes";
  if (delivery.JobId > 0) text += ", spooler job " + std::to_string(delivery.JobId);
  return text + ", " + OutcomeWord(delivery);
}

std::optional<std::string> DeliveryProblem(const TJobEvent& delivery, bool wait) {
  if (StatusOf(delivery, wait) == TExitStatus::Ok) return std::nullopt;
  std::string text = Target(delivery);
  if (delivery.JobId > 0) text += " (spooler job " + std::to_string(delivery.JobId) + ")";
  text += ": " + OutcomeWord(delivery);
  if (delivery.Outcome == TJobOutcome::Sent) text += "; the spooler cannot say whether it completed";
  if (!delivery.Detail.empty()) text += ": " + delivery.Detail;
  return text;
}

std::string DeliveryJson(const TJobEvent& delivery) {
  TJobEvent shown = delivery;
  // A job still waiting for the worker has no line of its own in the station log.
  if (shown.Stage == TJobStage::HandedOver && !IsSerial(shown)) {
    shown.Stage = TJobStage::Ended;
    shown.Outcome = TJobOutcome::None;
    shown.Detail = "not handed over";
  }
  return TStationLog::LineFor(shown, {});
}

std::string ReadingWhere(const TReadingTarget& target) {
  if (target.Serial()) return target.Port + " at " + std::to_string(target.BaudRate) + " baud";
  if (target.Host.empty()) return "queue " + target.Queue;
  return target.Where() + (target.Queue.empty() ? "" : " (queue " + target.Queue + ")");
}

std::string ReadingProblem(const TStatusReading& reading) {
  const TReadingTarget& target = reading.Target;
  const std::string where = ReadingWhere(target);
  switch (reading.Outcome) {
    case TReadingOutcome::Answered:
      return IsReady(reading.State) ? std::string() : "not ready: " + NotReadyText(reading.State);
    case TReadingOutcome::Stopped: return "interrupted";
    case TReadingOutcome::NoAnswer:
      switch (reading.Cause) {
        case TReadingCause::NothingListening: return "no printer listening at " + where;
        case TReadingCause::NoSuchHost:
          return "no such host " + target.Host + (target.Queue.empty() ? "" : " (queue " + target.Queue + ")");
        default: return where + ": " + reading.Detail;
      }
    case TReadingOutcome::PortError:
      if (reading.Cause == TReadingCause::NotASerialPort) return "\"" + target.PortPath + "\" is not a serial port";
      return where + ": " + reading.Detail;
    case TReadingOutcome::BadAnswer:
    case TReadingOutcome::NoPath:
    case TReadingOutcome::SpoolerError:
      return where + ": " + reading.Detail;
  }
  return where + ": " + reading.Detail;
}

std::string ReadingText(const TStatusReading& reading) {
  const std::string where = ReadingWhere(reading.Target);
  switch (reading.Outcome) {
    case TReadingOutcome::NoAnswer:
      switch (reading.Cause) {
        case TReadingCause::NothingListening: return "no printer listening at " + where + "\n";
        case TReadingCause::NoSuchHost: return where + ": no such host\n";
        default: return where + ": " + reading.Detail + "\n";
      }
    case TReadingOutcome::BadAnswer:
      return where + ": not a printer's answer (" + std::to_string(reading.AnswerBytes) +
             (reading.AnswerBytes == 1 ? " byte" : " bytes") + " came back)\n";
    case TReadingOutcome::PortError:
      switch (reading.Cause) {
        case TReadingCause::NotASerialPort: return where + ": not a serial port\n";
        case TReadingCause::PortHeld: return where + ": held by another program\n";
        default: return where + ": the port cannot be opened\n";
      }
    case TReadingOutcome::NoPath: return where + ": cannot answer through the spooler\n";
    case TReadingOutcome::SpoolerError: return where + ": the spooler failed\n";
    case TReadingOutcome::Stopped: return where + ": stopped\n";
    case TReadingOutcome::Answered: break;
  }
  const TPrinterIdentity& id = reading.Identity;
  std::string who = id.Model.empty() ? "printer" : id.Model;
  if (id == TPrinterIdentity{} && !reading.State.Online) who += " (offline: it gives its ID once online again)";
  if (!id.Maker.empty()) who += " (" + id.Maker + ")";
  if (!id.Firmware.empty()) who += ", firmware " + id.Firmware;
  if (!id.SerialNumber.empty()) who += ", serial number " + id.SerialNumber;
  const TPrinterState& s = reading.State;
  std::string state = std::string(s.Online ? "online" : "offline") + ", paper " + PaperName(s.Paper) + ", cover " +
                      (s.CoverOpen ? "open" : "closed") + (s.CutterError ? ", cutter error" : ", no cutter error");
  if (s.UnrecoverableError) state += ", unrecoverable error";
  if (s.RecoverableError) state += ", recoverable error";
  state += std::string(", drawer pin 3 ") + (s.DrawerPin3High ? "high" : "low");
  std::string verdict = "ready";
  if (!IsReady(s)) {
    verdict = "not ready (";
    for (const TNotReady reason : NotReadyReasons(s)) {
      if (verdict.back() != '(') verdict += ", ";
      verdict += ReasonName(reason);
    }
    verdict += ")";
  }
  return who + ", on " + where + "\n" + verdict + ": " + state + "\n";
}

TExitStatus StatusOf(const TStatusReading& reading) {
  switch (reading.Outcome) {
    case TReadingOutcome::Answered: return reading.Ready() ? TExitStatus::Ok : TExitStatus::NotReady;
    case TReadingOutcome::PortError:
      return reading.Cause == TReadingCause::NotASerialPort ? TExitStatus::UnknownTarget : TExitStatus::TransferFailed;
    case TReadingOutcome::SpoolerError: return TExitStatus::TransferFailed;
    case TReadingOutcome::Stopped: return TExitStatus::Interrupted;
    case TReadingOutcome::NoAnswer:
    case TReadingOutcome::BadAnswer:
    case TReadingOutcome::NoPath: return TExitStatus::NoAnswer;
  }
  return TExitStatus::NoAnswer;
}

}  // namespace talven::cli
