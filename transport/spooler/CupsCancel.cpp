// Cancelling a job that the scheduler has not started sending. The scheduler offers no
// request that cancels only a job still waiting (Hold-Job and Cancel-Job both stop a job
// that is being sent, mid-stream), so the job's state is asked first and only a job that
// is pending or held is cancelled. A job pending in a queue that is stopped cannot start
// between the two requests; one pending in a running queue could in the milliseconds
// between them, which is the narrowest this request set allows.
#include "transport/spooler/CupsSpooler.h"

namespace talven {

namespace {

bool IppSucceeded(ipp_status_t status) { return status <= IPP_STATUS_OK_CONFLICTING; }

std::string JobUri(int jobId) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/jobs/%d", jobId);
  return uri;
}

ipp_t* JobRequest(ipp_op_t operation, int jobId) {
  ipp_t* request = ippNewRequest(operation);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, JobUri(jobId).c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  return request;
}

}  // namespace

TCancelResult TCupsSpooler::CancelUnsentJob(const std::string& queue, int jobId) {
  (void)queue;  // a job's number names it on the scheduler
  if (jobId <= 0) return {TCancelOutcome::Unknown, "no job number"};
  std::string reason;
  const auto connection = TCupsConnection::To(cupsServer(), ippPort(), timeouts_, &reason);
  if (!connection) return {TCancelOutcome::Unknown, "cannot reach the print spooler: " + reason};

  ipp_t* ask = JobRequest(IPP_OP_GET_JOB_ATTRIBUTES, jobId);
  ippAddString(ask, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-state");
  ipp_t* answer = cupsDoRequest(connection->Get(), ask, "/");
  if (answer == nullptr || !IppSucceeded(cupsLastError())) {
    const std::string why = std::string("Get-Job-Attributes: ") + cupsLastErrorString();
    ippDelete(answer);
    return {TCancelOutcome::Unknown, why};
  }
  ipp_attribute_t* state = ippFindAttribute(answer, "job-state", IPP_TAG_ENUM);
  const auto jobState = static_cast<ipp_jstate_t>(state != nullptr ? ippGetInteger(state, 0) : 0);
  ippDelete(answer);
  switch (jobState) {
    case IPP_JSTATE_PENDING:
    case IPP_JSTATE_HELD:
      break;
    case IPP_JSTATE_PROCESSING:
    case IPP_JSTATE_STOPPED:  // stopped while it was being sent: part of it went out
      return {TCancelOutcome::BeingSent, "the spooler is sending it"};
    case IPP_JSTATE_CANCELED:
    case IPP_JSTATE_ABORTED:
    case IPP_JSTATE_COMPLETED:
      return {TCancelOutcome::Finished, "it has ended"};
    default:
      return {TCancelOutcome::Unknown, "the spooler gives no state for it"};
  }
  ipp_t* response = cupsDoRequest(connection->Get(), JobRequest(IPP_OP_CANCEL_JOB, jobId), "/");
  const bool cancelled = response != nullptr && IppSucceeded(cupsLastError());
  const std::string why = cancelled ? std::string() : std::string("Cancel-Job: ") + cupsLastErrorString();
  ippDelete(response);
  return cancelled ? TCancelResult{TCancelOutcome::Cancelled, {}} : TCancelResult{TCancelOutcome::Unknown, why};
}

}  // namespace talven
