#include "procedures/JobEvents.h"

namespace talven {

bool IsAlarm(TJobOutcome outcome) {
  switch (outcome) {
    case TJobOutcome::Aborted:
    case TJobOutcome::Cancelled:
    case TJobOutcome::Stopped:
    case TJobOutcome::NotOpened:
    case TJobOutcome::Failed:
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
    case TJobOutcome::AllWritten: return "all-written";
    case TJobOutcome::StoppedByOperator: return "stopped-by-operator";
    case TJobOutcome::PortLost: return "port-lost";
    case TJobOutcome::PortError: return "port-error";
  }
  return "";
}

}  // namespace talven
