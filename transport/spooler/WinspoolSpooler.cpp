#include "transport/spooler/WinspoolSpooler.h"

#include <windows.h>
#include <winspool.h>

// <wingdi.h> maps StartDoc to StartDocA for its own printing calls; here it names the
// PrinterHandle step.
#undef StartDoc

#include <algorithm>
#include <functional>
#include <map>
#include <utility>

#include "common/WideText_win32.h"
#include "common/Win32Error_win32.h"

namespace talven {

// The printer handle and what the job has reached.
struct TWinspoolPrinterHandle::TPrinter {
  HANDLE Handle = nullptr;
  bool DocumentOpen = false;
  std::function<void(const char*)> BeforeCall;
  void Before(const char* call) const {
    if (BeforeCall) BeforeCall(call);
  }
};

namespace {

// Errors that mean the spooler or the print server did not answer, rather than answered
// no: the spooler service stopped, an RPC that failed, a server out of reach.
bool MeansUnreachable(std::uint32_t code) {
  switch (code) {
    case RPC_S_SERVER_UNAVAILABLE:
    case RPC_S_SERVER_TOO_BUSY:
    case RPC_S_CALL_FAILED:
    case RPC_S_CALL_FAILED_DNE:
    case EPT_S_NOT_REGISTERED:
    case ERROR_SERVICE_NOT_ACTIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_NETWORK_UNREACHABLE:
    case ERROR_HOST_UNREACHABLE:
    case ERROR_SEM_TIMEOUT:
    case WAIT_TIMEOUT:
      return true;
    default:
      return false;
  }
}

TSpoolerError ErrorFrom(const TWin32Error& error) {
  return TSpoolerError{MeansUnreachable(error.Code) ? TSpoolerErrorKind::Unreachable : TSpoolerErrorKind::Refused,
                       error.Call, static_cast<int>(error.Code), error.Message()};
}

TSpoolerError Overdue(const char* call, const TSpoolerCallThread& calls) {
  return TSpoolerError{TSpoolerErrorKind::Unreachable, call, 0,
                       "no answer within " + std::to_string(calls.Limit().count()) + " ms"};
}

}  // namespace

// ---- printer handle ----

TWinspoolPrinterHandle::TWinspoolPrinterHandle(std::unique_ptr<TPrinter> printer) : printer_(std::move(printer)) {}

TWinspoolPrinterHandle::~TWinspoolPrinterHandle() {
  // A job left open would keep its spool file waiting; a job that never ended must not
  // reach the printer half-written.
  if (printer_->DocumentOpen) {
    printer_->Before("AbortPrinter");
    ::AbortPrinter(printer_->Handle);
  }
  printer_->Before("ClosePrinter");
  ::ClosePrinter(printer_->Handle);
}

bool TWinspoolPrinterHandle::Fail(const char* call) {
  lastError_ = ErrorFrom(TWin32Error::Capture(call));
  return false;
}

bool TWinspoolPrinterHandle::StartDoc(const std::string& jobName) {
  if (jobId_ != 0) {
    lastError_ = TSpoolerError{TSpoolerErrorKind::CallerError, "StartDoc", 0, "a document was already started"};
    return false;
  }
  std::wstring document = WideFromUtf8(jobName);
  wchar_t dataType[] = L"RAW";
  // No output file: a null pointer is the documented "to the printer". Wine takes an
  // empty string for a file name and the job never reaches the queue.
  DOC_INFO_1W info{document.data(), nullptr, dataType};
  printer_->Before("StartDocPrinterW");
  const DWORD job = ::StartDocPrinterW(printer_->Handle, 1, reinterpret_cast<BYTE*>(&info));
  if (job == 0) return Fail("StartDocPrinterW");
  printer_->DocumentOpen = true;
  jobId_ = job;
  lastError_ = {};
  return true;
}

bool TWinspoolPrinterHandle::StartPage() {
  printer_->Before("StartPagePrinter");
  if (!::StartPagePrinter(printer_->Handle)) return Fail("StartPagePrinter");
  lastError_ = {};
  return true;
}

bool TWinspoolPrinterHandle::Write(const std::uint8_t* data, std::size_t count, std::size_t& written) {
  written = 0;
  do {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - written, 1u << 30));
    DWORD taken = 0;
    printer_->Before("WritePrinter");
    // WritePrinter takes a non-const buffer but only reads it.
    if (!::WritePrinter(printer_->Handle, const_cast<std::uint8_t*>(data) + written, chunk, &taken)) {
      return Fail("WritePrinter");
    }
    written += taken;
    if (taken < chunk) break;
  } while (written < count);
  lastError_ = {};
  return true;
}

bool TWinspoolPrinterHandle::EndPage() {
  printer_->Before("EndPagePrinter");
  if (!::EndPagePrinter(printer_->Handle)) return Fail("EndPagePrinter");
  lastError_ = {};
  return true;
}

bool TWinspoolPrinterHandle::EndDoc() {
  printer_->Before("EndDocPrinter");
  if (!::EndDocPrinter(printer_->Handle)) return Fail("EndDocPrinter");
  printer_->DocumentOpen = false;
  lastError_ = {};
  return true;
}

// ---- spooler ----

TWinspoolSpooler::TWinspoolSpooler(TWinspoolOptions options)
    : options_(std::move(options)), calls_(std::make_shared<TSpoolerCallThread>(options_.CallLimit)) {}

std::vector<std::string> TWinspoolSpooler::ListQueues() {
  lastError_ = {};
  struct TResult {
    std::vector<std::string> Names;
    TWin32Error Error;
    bool Ok = false;
  };
  auto result = std::make_shared<TResult>();
  const bool inTime = calls_->Call([result, before = options_.BeforeCall] {
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    std::vector<BYTE> buffer;
    DWORD needed = 0;
    DWORD count = 0;
    // The list can grow between the sizing call and the filling one: ask again.
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (before) before("EnumPrintersW");
      if (::EnumPrintersW(flags, nullptr, 4, buffer.empty() ? nullptr : buffer.data(),
                          static_cast<DWORD>(buffer.size()), &needed, &count)) {
        const auto* info = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
        for (DWORD i = 0; i < count; ++i) {
          if (info[i].pPrinterName != nullptr) result->Names.push_back(Utf8FromWide(info[i].pPrinterName));
        }
        result->Ok = true;
        return;
      }
      result->Error = TWin32Error::Capture("EnumPrintersW");
      if (result->Error.Code != ERROR_INSUFFICIENT_BUFFER) return;
      buffer.assign(needed, 0);
    }
  });
  if (!inTime) {
    lastError_ = Overdue("EnumPrintersW", *calls_);
    return {};
  }
  if (!result->Ok) {
    lastError_ = ErrorFrom(result->Error);
    return {};
  }
  return std::move(result->Names);
}

TSpoolerJobState JobStateFromStatus(unsigned long status) {
  // A printed job keeps its mark while Windows deletes it from the queue.
  if (status & (JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE)) return TSpoolerJobState::Completed;
  if (status & (JOB_STATUS_DELETED | JOB_STATUS_DELETING)) return TSpoolerJobState::Cancelled;
  // Conditions of the printer that the job waits out: it prints once the printer is ready.
  if (status & (JOB_STATUS_ERROR | JOB_STATUS_OFFLINE | JOB_STATUS_PAPEROUT | JOB_STATUS_BLOCKED_DEVQ |
                JOB_STATUS_USER_INTERVENTION)) {
    return TSpoolerJobState::Stopped;
  }
  if (status & JOB_STATUS_PAUSED) return TSpoolerJobState::Held;
  if (status & JOB_STATUS_PRINTING) return TSpoolerJobState::Processing;
  return TSpoolerJobState::Pending;
}

std::string PrinterStopReason(unsigned long status, unsigned long attributes) {
  static constexpr std::pair<unsigned long, const char*> kReasons[] = {
      {PRINTER_STATUS_PAUSED, "paused"},
      {PRINTER_STATUS_ERROR, "error"},
      {PRINTER_STATUS_PAPER_OUT, "paper out"},
      {PRINTER_STATUS_PAPER_JAM, "paper jam"},
      {PRINTER_STATUS_PAPER_PROBLEM, "paper problem"},
      {PRINTER_STATUS_DOOR_OPEN, "door open"},
      {PRINTER_STATUS_OUTPUT_BIN_FULL, "output bin full"},
      {PRINTER_STATUS_OFFLINE, "offline"},
      {PRINTER_STATUS_NOT_AVAILABLE, "not available"},
      {PRINTER_STATUS_USER_INTERVENTION, "user intervention"},
  };
  std::string reason;
  const auto add = [&reason](const char* word) { reason += (reason.empty() ? "" : ", ") + std::string(word); };
  for (const auto& [flag, word] : kReasons) {
    if (status & flag) add(word);
  }
  if (attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE) add("used offline");
  return reason;
}

TSpoolerJobState TWinspoolSpooler::JobState(const std::string& queue, int jobId) {
  lastError_ = {};
  if (jobId <= 0 || queue.empty() || queue.find(',') != std::string::npos) return TSpoolerJobState::Unknown;
  struct TResult {
    TSpoolerJobState State = TSpoolerJobState::Unknown;
    TWin32Error Error;
  };
  auto result = std::make_shared<TResult>();
  const bool inTime = calls_->Call([result, name = WideFromUtf8(queue), jobId, before = options_.BeforeCall] {
    std::wstring printerName = name;
    HANDLE handle = nullptr;
    if (before) before("OpenPrinterW");
    if (!::OpenPrinterW(printerName.data(), &handle, nullptr)) {
      result->Error = TWin32Error::Capture("OpenPrinterW");
      return;
    }
    std::vector<BYTE> buffer(sizeof(JOB_INFO_1W) + 1024);
    DWORD needed = 0;
    const auto id = static_cast<DWORD>(jobId);
    if (before) before("GetJobW");
    bool got = ::GetJobW(handle, id, 1, buffer.data(), static_cast<DWORD>(buffer.size()), &needed) != FALSE;
    if (!got && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
      buffer.assign(needed, 0);
      got = ::GetJobW(handle, id, 1, buffer.data(), static_cast<DWORD>(buffer.size()), &needed) != FALSE;
    }
    if (got) {
      result->State = JobStateFromStatus(reinterpret_cast<const JOB_INFO_1W*>(buffer.data())->Status);
    } else {
      result->Error = TWin32Error::Capture("GetJobW");
      // The queue no longer lists the job.
      if (result->Error.Code == ERROR_INVALID_PARAMETER) result->State = TSpoolerJobState::Gone;
    }
    ::ClosePrinter(handle);
  });
  if (!inTime) {
    lastError_ = Overdue("GetJobW", *calls_);
    return TSpoolerJobState::Unknown;
  }
  if (result->State == TSpoolerJobState::Unknown) lastError_ = ErrorFrom(result->Error);
  return result->State;
}

std::unique_ptr<PrinterHandle> TWinspoolSpooler::Open(const std::string& queue) {
  lastError_ = {};
  if (queue.empty() || queue.find(',') != std::string::npos) {
    lastError_ = TSpoolerError{TSpoolerErrorKind::CallerError, "Open", 0,
                               queue.empty() ? "empty queue name" : "not a queue name"};
    return nullptr;
  }
  std::wstring printerName = WideFromUtf8(queue);
  HANDLE handle = nullptr;
  if (options_.BeforeCall) options_.BeforeCall("OpenPrinterW");
  // No defaults: the queue's own data type and access for printing. A slow print server
  // (a \\server\queue connection) is waited for like every other call of a job.
  if (!::OpenPrinterW(printerName.data(), &handle, nullptr)) {
    lastError_ = ErrorFrom(TWin32Error::Capture("OpenPrinterW"));
    return nullptr;
  }
  auto printer = std::make_unique<TWinspoolPrinterHandle::TPrinter>();
  printer->Handle = handle;
  printer->BeforeCall = options_.BeforeCall;
  return std::make_unique<TWinspoolPrinterHandle>(std::move(printer));
}

std::unique_ptr<QueueWatcher> TWinspoolSpooler::WatchQueues() {
  return std::make_unique<TWinspoolQueueWatcher>(options_);
}

// ---- queue watcher ----

// The printer handles kept between looks, by queue; used only by work on the call thread.
struct TWinspoolQueueWatcher::TState {
  std::map<std::wstring, HANDLE> Printers;

  void Forget(const std::wstring& queue) {
    if (const auto kept = Printers.find(queue); kept != Printers.end()) {
      ::ClosePrinter(kept->second);
      Printers.erase(kept);
    }
  }
};

TWinspoolQueueWatcher::TWinspoolQueueWatcher(TWinspoolOptions options)
    : options_(std::move(options)),
      state_(std::make_shared<TState>()),
      calls_(std::make_shared<TSpoolerCallThread>(options_.CallLimit)) {}

TWinspoolQueueWatcher::~TWinspoolQueueWatcher() {
  calls_->Post([state = state_] {
    for (const auto& [queue, handle] : state->Printers) ::ClosePrinter(handle);
    state->Printers.clear();
  });
}

TQueueSnapshot TWinspoolQueueWatcher::Look(const std::string& queue, const std::vector<int>&) {
  if (queue.empty() || queue.find(',') != std::string::npos) return {};
  auto result = std::make_shared<TQueueSnapshot>();
  const bool inTime = calls_->Call([state = state_, result, name = WideFromUtf8(queue), before = options_.BeforeCall] {
    const auto call = [&before](const char* what) {
      if (before) before(what);
    };
    HANDLE& printer = state->Printers[name];
    if (printer == nullptr) {
      std::wstring printerName = name;
      call("OpenPrinterW");
      if (!::OpenPrinterW(printerName.data(), &printer, nullptr)) {
        state->Printers.erase(name);
        return;
      }
    }
    // Sized by a first call, then filled; the queue may grow in between: ask again.
    const auto fill = [](std::vector<BYTE>& buffer, const std::function<BOOL(DWORD&)>& ask) {
      for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD needed = 0;
        if (ask(needed)) return true;
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
        buffer.assign(needed, 0);
      }
      return false;
    };
    std::vector<BYTE> info;
    call("GetPrinterW");
    if (!fill(info, [&](DWORD& needed) {
          return ::GetPrinterW(printer, 2, info.empty() ? nullptr : info.data(), static_cast<DWORD>(info.size()),
                               &needed);
        })) {
      state->Forget(name);  // opened afresh by the next look
      return;
    }
    const auto& status = *reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
    result->Reason = PrinterStopReason(status.Status, status.Attributes);
    result->Stopped = !result->Reason.empty();

    std::vector<BYTE> jobs;
    DWORD count = 0;
    call("EnumJobsW");
    ::SetLastError(ERROR_SUCCESS);
    if (!fill(jobs, [&](DWORD& needed) {
          return ::EnumJobsW(printer, 0, 0xFFFF, 1, jobs.empty() ? nullptr : jobs.data(),
                             static_cast<DWORD>(jobs.size()), &needed, &count);
        })) {
      // Wine's EnumJobsW fails without a reason: it lists nothing there, and Wine's
      // winspool keeps no job once its document has ended.
      if (::GetLastError() != ERROR_SUCCESS) {
        state->Forget(name);
        return;
      }
      count = 0;
    }
    const auto* job = reinterpret_cast<const JOB_INFO_1W*>(jobs.data());
    for (DWORD i = 0; i < count; ++i) {
      result->Jobs[static_cast<int>(job[i].JobId)] = JobStateFromStatus(job[i].Status);
    }
    result->Answered = true;
  });
  if (!inTime) return {};
  return *result;
}

}  // namespace talven
