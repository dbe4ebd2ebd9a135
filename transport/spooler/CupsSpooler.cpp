#include "transport/spooler/CupsSpooler.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

namespace talven {

namespace {

bool IppSucceeded(ipp_status_t status) { return status <= IPP_STATUS_OK_CONFLICTING; }

// libcups reports a lost or timed-out connection through the same last-error slot as a
// refusal; the connection's own error tells them apart.
TSpoolerErrorKind KindOfFailure(const TCupsConnection& connection) {
  const ipp_status_t status = cupsLastError();
  if (connection.TimedOut() || httpError(connection.Get()) != 0 ||
      status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) {
    return TSpoolerErrorKind::Unreachable;
  }
  return TSpoolerErrorKind::Refused;
}

TSpoolerError ErrorFromCups(const char* call, const TCupsConnection& connection) {
  return TSpoolerError{KindOfFailure(connection), call, static_cast<int>(cupsLastError()),
                       cupsLastErrorString()};
}

// A queue exists when the scheduler answers Get-Printer-Attributes for it. Unlike
// cupsGetNamedDest this tells "no such queue" from "no answer".
bool QueueExists(const TCupsConnection& connection, const std::string& queue,
                 TSpoolerError& error) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                   "/printers/%s", queue.c_str());
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               "printer-name");
  ipp_t* response = cupsDoRequest(connection.Get(), request, "/");
  const bool found = response != nullptr && IppSucceeded(cupsLastError());
  if (!found) error = ErrorFromCups("Get-Printer-Attributes", connection);
  ippDelete(response);
  return found;
}

// The order libcups gives its destination list: ASCII letters compared without case.
bool NameBefore(const std::string& a, const std::string& b) {
  const auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char x, char y) {
                                        return lower(static_cast<unsigned char>(x)) <
                                               lower(static_cast<unsigned char>(y));
                                      });
}

}  // namespace

TCupsPrinterHandle::TCupsPrinterHandle(std::unique_ptr<TCupsConnection> connection,
                                       std::string queue, TCupsTimeouts timeouts)
    : connection_(std::move(connection)), queue_(std::move(queue)), timeouts_(timeouts) {}

TCupsPrinterHandle::~TCupsPrinterHandle() {
  if (jobId_ == 0 || state_ == TState::Ended) return;
  // A job left open would wait on the scheduler for its document until the multiple-
  // operation timeout. A scheduler that stopped answering gains nothing from a retry.
  connection_.reset();
  if (unreachable_) return;
  if (auto fresh = TCupsConnection::ToDefaultServer(timeouts_)) {
    cupsCancelJob2(fresh->Get(), queue_.c_str(), jobId_, 0);
  }
}

bool TCupsPrinterHandle::Fail(const char* call, TSpoolerErrorKind kind, const char* message) {
  lastError_ = TSpoolerError{kind, call, 0, message};
  return false;
}

bool TCupsPrinterHandle::FailFromCups(const char* call) {
  lastError_ = ErrorFromCups(call, *connection_);
  if (lastError_.Kind == TSpoolerErrorKind::Unreachable) unreachable_ = true;
  return false;
}

bool TCupsPrinterHandle::StartDoc(const std::string& jobName) {
  if (jobId_ != 0) {
    return Fail("StartDoc", TSpoolerErrorKind::CallerError, "a document was already started");
  }
  const int id = cupsCreateJob(connection_->Get(), queue_.c_str(), jobName.c_str(), 0, nullptr);
  if (id == 0) return FailFromCups("cupsCreateJob");
  jobId_ = id;
  if (cupsStartDocument(connection_->Get(), queue_.c_str(), id, jobName.c_str(), CUPS_FORMAT_RAW,
                        1) != HTTP_STATUS_CONTINUE) {
    state_ = TState::Broken;
    return FailFromCups("cupsStartDocument");
  }
  state_ = TState::InDocument;
  return true;
}

bool TCupsPrinterHandle::StartPage() {
  if (state_ != TState::InDocument) {
    return Fail("StartPage", TSpoolerErrorKind::CallerError, "no open document");
  }
  return true;
}

bool TCupsPrinterHandle::Write(const std::uint8_t* data, std::size_t count, std::size_t& written) {
  written = 0;
  if (state_ != TState::InDocument) {
    return Fail("Write", TSpoolerErrorKind::CallerError, "no open document");
  }
  // A zero-length write would end the chunked document early.
  if (count == 0) return true;
  if (pending_.size() + count > kBlockSize) {
    if (!Flush()) return false;
    if (count >= kBlockSize) {
      if (!Send(data, count)) return false;
      written = count;
      return true;
    }
  }
  pending_.insert(pending_.end(), data, data + count);
  written = count;
  return true;
}

bool TCupsPrinterHandle::Send(const std::uint8_t* data, std::size_t count) {
  if (cupsWriteRequestData(connection_->Get(), reinterpret_cast<const char*>(data), count) !=
      HTTP_STATUS_CONTINUE) {
    state_ = TState::Broken;
    return FailFromCups("cupsWriteRequestData");
  }
  // libcups keeps up to 32 KiB of a write in a buffer of its own: the bytes count as
  // sent once they have left it for the scheduler's socket.
  if (httpFlushWrite(connection_->Get()) < 0) {
    state_ = TState::Broken;
    return FailFromCups("httpFlushWrite");
  }
  bytesSent_ += count;
  return true;
}

bool TCupsPrinterHandle::Flush() {
  if (pending_.empty()) return true;
  const bool sent = Send(pending_.data(), pending_.size());
  pending_.clear();
  return sent;
}

bool TCupsPrinterHandle::EndPage() {
  if (state_ != TState::InDocument) {
    return Fail("EndPage", TSpoolerErrorKind::CallerError, "no open document");
  }
  return true;
}

bool TCupsPrinterHandle::EndDoc() {
  if (jobId_ == 0 || state_ == TState::Ended) {
    return Fail("EndDoc", TSpoolerErrorKind::CallerError, "no open document");
  }
  // After a failed write the scheduler may still have an answer waiting; collecting it
  // ends the job with what it received.
  if (unreachable_) return false;
  if (state_ == TState::InDocument && !Flush()) return false;
  const ipp_status_t status = cupsFinishDocument(connection_->Get(), queue_.c_str());
  if (!IppSucceeded(status) && bytesSent_ == 0 && !connection_->TimedOut() &&
      httpError(connection_->Get()) == 0) {
    // CUPS refuses a document without data ("No file in print request"). An empty job has
    // nothing to print, so nothing is lost: cancel the waiting job and call it ended.
    cupsCancelJob2(connection_->Get(), queue_.c_str(), jobId_, 0);
    state_ = TState::Ended;
    return true;
  }
  if (!IppSucceeded(status)) {
    state_ = TState::Broken;
    return FailFromCups("cupsFinishDocument");
  }
  state_ = TState::Ended;
  return true;
}

TCupsSpooler::TCupsSpooler(TCupsTimeouts timeouts) : timeouts_(timeouts) {}

std::unique_ptr<TCupsConnection> TCupsSpooler::Connect(const char* purpose) {
  std::string reason;
  auto connection = TCupsConnection::To(cupsServer(), ippPort(), timeouts_, &reason);
  if (!connection) {
    lastError_ = TSpoolerError{TSpoolerErrorKind::Unreachable, purpose,
                               static_cast<int>(IPP_STATUS_ERROR_SERVICE_UNAVAILABLE), reason};
  }
  return connection;
}

std::vector<std::string> TCupsSpooler::ListQueues() {
  // One CUPS-Get-Printers request rather than cupsGetDests2, which makes a second
  // request after a timed-out first one and so doubles the wait on a hung scheduler.
  lastError_ = {};
  std::vector<std::string> names;
  auto connection = Connect("httpConnect2");
  if (!connection) return names;
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               "printer-name");
  ipp_t* response = cupsDoRequest(connection->Get(), request, "/");
  // Not-found is the scheduler's answer when it has no queue at all.
  if (response == nullptr ||
      (!IppSucceeded(cupsLastError()) && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)) {
    lastError_ = ErrorFromCups("CUPS-Get-Printers", *connection);
  }
  for (ipp_attribute_t* attr = ippFindAttribute(response, "printer-name", IPP_TAG_NAME);
       attr != nullptr; attr = ippFindNextAttribute(response, "printer-name", IPP_TAG_NAME)) {
    names.emplace_back(ippGetString(attr, 0, nullptr));
  }
  ippDelete(response);
  std::stable_sort(names.begin(), names.end(), NameBefore);
  return names;
}

std::unique_ptr<PrinterHandle> TCupsSpooler::Open(const std::string& queue) {
  lastError_ = {};
  // libcups reads an empty or missing name as "the default queue"; a name with a slash
  // would address another resource of the scheduler.
  if (queue.empty() || queue.find('/') != std::string::npos) {
    lastError_ = TSpoolerError{TSpoolerErrorKind::CallerError, "Open", 0,
                               queue.empty() ? "empty queue name" : "not a queue name"};
    return nullptr;
  }
  auto connection = Connect("httpConnect2");
  if (!connection) return nullptr;
  if (!QueueExists(*connection, queue, lastError_)) return nullptr;
  return std::make_unique<TCupsPrinterHandle>(std::move(connection), queue, timeouts_);
}

std::unique_ptr<QueueWatcher> TCupsSpooler::WatchQueues() { return std::make_unique<TCupsQueueWatcher>(timeouts_); }

TQueueDevice TCupsSpooler::QueueDevice(const std::string& queue, const std::function<bool()>& stop) {
  // Every call on this connection is bounded by the spooler's own time-out, which is
  // short enough not to need the stop.
  (void)stop;
  TQueueDevice device;
  if (queue.empty() || queue.find('/') != std::string::npos) {
    device.Error = queue.empty() ? "no queue" : "not a queue name";
    return device;
  }
  std::string reason;
  const auto connection = TCupsConnection::To(cupsServer(), ippPort(), timeouts_, &reason);
  if (!connection) {
    device.Error = "cannot reach the print spooler: " + reason;
    device.SpoolerFailed = true;
    return device;
  }
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   queue.c_str());
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "device-uri");
  ipp_t* response = cupsDoRequest(connection->Get(), request, "/");
  if (response == nullptr || !IppSucceeded(cupsLastError())) {
    device.Error = "Get-Printer-Attributes " + queue + ": " + cupsLastErrorString();
    // A queue the scheduler does not have is the station's matter; anything else is the
    // scheduler failing.
    device.SpoolerFailed = cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND;
  } else if (ipp_attribute_t* attr = ippFindAttribute(response, "device-uri", IPP_TAG_URI)) {
    const char* text = ippGetString(attr, 0, nullptr);
    device = QueueDeviceFromUri(text != nullptr ? text : "");
  } else {
    // A queue on another server (a class, a shared queue) has no device of its own here.
    device.Error = "the spooler gives no device for " + queue;
  }
  ippDelete(response);
  return device;
}

namespace {

TSpoolerJobState StateOf(int ippState) {
  switch (static_cast<ipp_jstate_t>(ippState)) {
    case IPP_JSTATE_PENDING: return TSpoolerJobState::Pending;
    case IPP_JSTATE_HELD: return TSpoolerJobState::Held;
    case IPP_JSTATE_PROCESSING: return TSpoolerJobState::Processing;
    case IPP_JSTATE_STOPPED: return TSpoolerJobState::Stopped;
    case IPP_JSTATE_CANCELED: return TSpoolerJobState::Cancelled;
    case IPP_JSTATE_ABORTED: return TSpoolerJobState::Aborted;
    case IPP_JSTATE_COMPLETED: return TSpoolerJobState::Completed;
  }
  return TSpoolerJobState::Unknown;
}

bool HasValue(ipp_attribute_t* attribute, const char* value) {
  for (int i = 0; i < ippGetCount(attribute); ++i) {
    const char* text = ippGetString(attribute, i, nullptr);
    if (text != nullptr && std::string_view(text) == value) return true;
  }
  return false;
}

}  // namespace

ipp_t* TCupsQueueWatcher::Ask(ipp_t* request) {
  ++requests_;
  ipp_t* response = cupsDoRequest(connection_->Get(), request, "/");
  if (response == nullptr || connection_->TimedOut() || httpError(connection_->Get()) != 0) {
    // A connection that failed or timed out is made again at the next look.
    ippDelete(response);
    connection_.reset();
    return nullptr;
  }
  return response;
}

TQueueSnapshot TCupsQueueWatcher::Look(const std::string& queue, const std::vector<int>& jobIds) {
  TQueueSnapshot snapshot;
  if (queue.empty() || queue.find('/') != std::string::npos || jobIds.empty()) return snapshot;
  if (!connection_) {
    connection_ = TCupsConnection::To(cupsServer(), ippPort(), timeouts_);
    if (!connection_) return snapshot;
  }
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   queue.c_str());
  static const char* const kJobAttributes[] = {"job-id", "job-state", "job-state-reasons",
                                               "job-printer-state-message"};
  const auto jobsRequest = [&](bool byId) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    if (byId) {
      // With job-ids the scheduler answers for just those jobs, finished ones too.
      ippAddIntegers(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-ids", static_cast<int>(jobIds.size()),
                     jobIds.data());
    } else {
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    }
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kJobAttributes)), nullptr, kJobAttributes);
    return request;
  };
  ipp_t* response = Ask(jobsRequest(true));
  if (response == nullptr) return snapshot;
  if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
    // One job the scheduler no longer keeps makes the whole request fail: ask for the
    // queue's whole list instead, where a job not listed has gone.
    ippDelete(response);
    response = Ask(jobsRequest(false));
    if (response == nullptr) return snapshot;
  }
  if (!IppSucceeded(cupsLastError()) && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
    ippDelete(response);
    return snapshot;
  }
  snapshot.Answered = true;
  // One group of attributes per job, each group ended by a separator.
  bool waiting = false;
  int id = 0;
  int state = 0;
  std::string message;
  const auto endJob = [&] {
    if (id > 0) {
      snapshot.Jobs[id] = StateOf(state);
      const bool unfinished = !Finished(StateOf(state));
      waiting = waiting || unfinished;
      if (unfinished && snapshot.Reason.empty()) snapshot.Reason = message;
    }
    id = 0;
    state = 0;
    message.clear();
  };
  for (ipp_attribute_t* attr = ippFirstAttribute(response); attr != nullptr; attr = ippNextAttribute(response)) {
    const char* name = ippGetName(attr);
    if (name == nullptr) {
      endJob();
    } else if (std::string_view(name) == "job-id") {
      id = ippGetInteger(attr, 0);
    } else if (std::string_view(name) == "job-state") {
      state = ippGetInteger(attr, 0);
    } else if (std::string_view(name) == "job-state-reasons") {
      snapshot.Stopped = snapshot.Stopped || HasValue(attr, "printer-stopped");
    } else if (std::string_view(name) == "job-printer-state-message") {
      if (const char* text = ippGetString(attr, 0, nullptr); text != nullptr && *text != '\0') message = text;
    }
  }
  endJob();
  ippDelete(response);
  if (!waiting || !connection_) return snapshot;

  // A job that waits may wait on a stopped queue: a job handed to a queue that had
  // stopped already carries no word of it, the queue's own state does.
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  static const char* const kPrinterAttributes[] = {"printer-state", "printer-state-reasons", "printer-state-message"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kPrinterAttributes)), nullptr, kPrinterAttributes);
  response = Ask(request);
  if (response != nullptr && IppSucceeded(cupsLastError())) {
    if (ipp_attribute_t* attr = ippFindAttribute(response, "printer-state", IPP_TAG_ENUM)) {
      snapshot.Stopped = snapshot.Stopped || ippGetInteger(attr, 0) == IPP_PSTATE_STOPPED;
    }
    if (snapshot.Stopped) {
      const char* text = nullptr;
      if (ipp_attribute_t* attr = ippFindAttribute(response, "printer-state-message", IPP_TAG_TEXT)) {
        text = ippGetString(attr, 0, nullptr);
      }
      if ((text == nullptr || *text == '\0')) {
        if (ipp_attribute_t* attr = ippFindAttribute(response, "printer-state-reasons", IPP_TAG_KEYWORD)) {
          text = ippGetString(attr, 0, nullptr);
        }
      }
      if (text != nullptr && *text != '\0' && std::string_view(text) != "none") snapshot.Reason = text;
    }
  }
  ippDelete(response);
  if (!snapshot.Stopped) snapshot.Reason.clear();
  return snapshot;
}

}  // namespace talven
