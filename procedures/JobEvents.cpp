#include "procedures/JobEvents.h"

#include <utility>

namespace talven {

bool IsAlarm(TJobOutcome outcome) {
  switch (outcome) {
    case TJobOutcome::Aborted:
    case TJobOutcome::Cancelled:
    case TJobOutcome::Stopped:
    case TJobOutcome::NotOpened:
    case TJobOutcome::Failed:
    case TJobOutcome::NotSent:
    case TJobOutcome::PortLost:
    case TJobOutcome::PortError:
      return true;
    case TJobOutcome::None:
    case TJobOutcome::Completed:
    case TJobOutcome::StillWaiting:
    case TJobOutcome::Sent:
    case TJobOutcome::AllWritten:
    case TJobOutcome::StoppedByOperator:
      return false;
  }
  return false;
}

TJobEvent NewDelivery(std::uint64_t action, std::uint64_t job, std::string button, std::string interface,
                      std::string queue, std::string jobName, std::uint64_t total, std::string sha256) {
  TJobEvent event;
  event.Time = std::chrono::system_clock::now();
  event.Action = action;
  event.Job = job;
  event.Button = std::move(button);
  event.Interface = std::move(interface);
  event.Queue = std::move(queue);
  event.JobName = std::move(jobName);
  event.Total = total;
  event.Sha256 = std::move(sha256);
  return event;
}

const char* OutcomeName(TJobOutcome outcome) {
  switch (outcome) {
    case TJobOutcome::None: return "";
    case TJobOutcome::Completed: return "completed";
    case TJobOutcome::Aborted: return "aborted";
    case TJobOutcome::Cancelled: return "cancelled";
    case TJobOutcome::Stopped: return "stopped";
    case TJobOutcome::StillWaiting: return "still-waiting";
    case TJobOutcome::Sent: return "sent";
    case TJobOutcome::NotOpened: return "not-opened";
    case TJobOutcome::Failed: return "failed";
    case TJobOutcome::NotSent: return "not-sent";
    case TJobOutcome::AllWritten: return "all-written";
    case TJobOutcome::StoppedByOperator: return "stopped-by-operator";
    case TJobOutcome::PortLost: return "port-lost";
    case TJobOutcome::PortError: return "port-error";
  }
  return "";
}

}  // namespace talven
