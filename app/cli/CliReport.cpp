#include "app/cli/CliReport.h"

#include "common/JsonText.h"
#include "procedures/StationLog.h"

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

}  // namespace talven::cli
