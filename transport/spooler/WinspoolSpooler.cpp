#include "transport/spooler/WinspoolSpooler.h"

#include <windows.h>
#include <winspool.h>

// <wingdi.h> maps StartDoc to StartDocA for its own printing calls; here it names the
// PrinterHandle step.
#undef StartDoc

#include <algorithm>
#include <mutex>
#include <utility>

#include "common/WideText_win32.h"
#include "common/Win32Error_win32.h"

namespace talven {

// The printer handle and what the job has reached; used only by work on the call thread.
struct TWinspoolPrinterHandle::TPrinter {
  HANDLE Handle = nullptr;
  bool DocumentOpen = false;
  // The last failure of a call, captured on the call thread right after it.
  TWin32Error Error;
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

TWinspoolPrinterHandle::TWinspoolPrinterHandle(std::shared_ptr<TSpoolerCallThread> calls,
                                               std::shared_ptr<TPrinter> printer)
    : calls_(std::move(calls)), printer_(std::move(printer)) {}

TWinspoolPrinterHandle::~TWinspoolPrinterHandle() {
  calls_->Post([printer = printer_] {
    // A job left open would keep its spool file waiting; a job that never ends must not
    // reach the printer half-written.
    if (printer->DocumentOpen) ::AbortPrinter(printer->Handle);
    ::ClosePrinter(printer->Handle);
  });
}

bool TWinspoolPrinterHandle::Run(const char* call, const std::function<bool(TPrinter&)>& work) {
  auto done = std::make_shared<bool>(false);
  const bool inTime = calls_->Call([printer = printer_, work, done] { *done = work(*printer); });
  if (!inTime) {
    lastError_ = Overdue(call, *calls_);
    return false;
  }
  if (!*done) {
    lastError_ = ErrorFrom(printer_->Error);
    return false;
  }
  lastError_ = {};
  return true;
}

bool TWinspoolPrinterHandle::StartDoc(const std::string& jobName) {
  if (jobId_ != 0) {
    lastError_ = TSpoolerError{TSpoolerErrorKind::CallerError, "StartDoc", 0, "a document was already started"};
    return false;
  }
  auto job = std::make_shared<DWORD>(0);
  const bool ok = Run("StartDocPrinterW", [name = WideFromUtf8(jobName), job](TPrinter& p) {
    std::wstring document = name;
    wchar_t dataType[] = L"RAW";
    // No output file: a null pointer is the documented "to the printer". Wine takes an
    // empty string for a file name and the job never reaches the queue.
    DOC_INFO_1W info{document.data(), nullptr, dataType};
    // The job may start after the caller gave up waiting: the handle's end aborts it.
    p.DocumentOpen = true;
    *job = ::StartDocPrinterW(p.Handle, 1, reinterpret_cast<BYTE*>(&info));
    if (*job == 0) {
      p.Error = TWin32Error::Capture("StartDocPrinterW");
      p.DocumentOpen = false;
      return false;
    }
    return true;
  });
  if (ok) jobId_ = *job;
  return ok;
}

bool TWinspoolPrinterHandle::StartPage() {
  return Run("StartPagePrinter", [](TPrinter& p) {
    if (::StartPagePrinter(p.Handle)) return true;
    p.Error = TWin32Error::Capture("StartPagePrinter");
    return false;
  });
}

bool TWinspoolPrinterHandle::Write(const std::uint8_t* data, std::size_t count, std::size_t& written) {
  written = 0;
  // The call may outlive this one's caller, and with it the caller's buffer: it writes
  // from a copy of its own.
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(data, data + count);
  auto total = std::make_shared<std::size_t>(0);
  const bool ok = Run("WritePrinter", [bytes, total](TPrinter& p) {
    std::size_t offset = 0;
    do {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes->size() - offset, 1u << 30));
      DWORD taken = 0;
      if (!::WritePrinter(p.Handle, bytes->data() + offset, chunk, &taken)) {
        p.Error = TWin32Error::Capture("WritePrinter");
        return false;
      }
      offset += taken;
      *total = offset;
      if (taken < chunk) break;
    } while (offset < bytes->size());
    return true;
  });
  written = *total;
  return ok;
}

bool TWinspoolPrinterHandle::EndPage() {
  return Run("EndPagePrinter", [](TPrinter& p) {
    if (::EndPagePrinter(p.Handle)) return true;
    p.Error = TWin32Error::Capture("EndPagePrinter");
    return false;
  });
}

bool TWinspoolPrinterHandle::EndDoc() {
  return Run("EndDocPrinter", [](TPrinter& p) {
    if (!::EndDocPrinter(p.Handle)) {
      p.Error = TWin32Error::Capture("EndDocPrinter");
      return false;
    }
    p.DocumentOpen = false;
    return true;
  });
}

// ---- spooler ----

TWinspoolSpooler::TWinspoolSpooler(TWinspoolOptions options)
    : calls_(std::make_shared<TSpoolerCallThread>(options.CallLimit)) {}

std::vector<std::string> TWinspoolSpooler::ListQueues() {
  lastError_ = {};
  struct TResult {
    std::vector<std::string> Names;
    TWin32Error Error;
    bool Ok = false;
  };
  auto result = std::make_shared<TResult>();
  const bool inTime = calls_->Call([result] {
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    std::vector<BYTE> buffer;
    DWORD needed = 0;
    DWORD count = 0;
    // The list can grow between the sizing call and the filling one: ask again.
    for (int attempt = 0; attempt < 4; ++attempt) {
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
  if (status & (JOB_STATUS_DELETED | JOB_STATUS_DELETING)) return TSpoolerJobState::Cancelled;
  if (status & (JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE)) return TSpoolerJobState::Completed;
  if (status & (JOB_STATUS_ERROR | JOB_STATUS_OFFLINE | JOB_STATUS_PAPEROUT | JOB_STATUS_BLOCKED_DEVQ |
                JOB_STATUS_USER_INTERVENTION)) {
    return TSpoolerJobState::Stopped;
  }
  if (status & JOB_STATUS_PAUSED) return TSpoolerJobState::Held;
  if (status & JOB_STATUS_PRINTING) return TSpoolerJobState::Processing;
  return TSpoolerJobState::Pending;
}

TSpoolerJobState TWinspoolSpooler::JobState(const std::string& queue, int jobId) {
  lastError_ = {};
  if (jobId <= 0 || queue.empty() || queue.find(',') != std::string::npos) return TSpoolerJobState::Unknown;
  struct TResult {
    TSpoolerJobState State = TSpoolerJobState::Unknown;
    TWin32Error Error;
  };
  auto result = std::make_shared<TResult>();
  const bool inTime = calls_->Call([result, name = WideFromUtf8(queue), jobId] {
    std::wstring printerName = name;
    HANDLE handle = nullptr;
    if (!::OpenPrinterW(printerName.data(), &handle, nullptr)) {
      result->Error = TWin32Error::Capture("OpenPrinterW");
      return;
    }
    std::vector<BYTE> buffer(sizeof(JOB_INFO_1W) + 1024);
    DWORD needed = 0;
    const auto id = static_cast<DWORD>(jobId);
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
  struct TResult {
    std::mutex Mutex;
    HANDLE Handle = nullptr;
    TWin32Error Error;
    bool Abandoned = false;
  };
  auto result = std::make_shared<TResult>();
  const bool inTime = calls_->Call([result, name = WideFromUtf8(queue)] {
    std::wstring printerName = name;
    HANDLE handle = nullptr;
    // No defaults: the queue's own data type and access for printing.
    const bool opened = ::OpenPrinterW(printerName.data(), &handle, nullptr) != FALSE;
    const TWin32Error error = opened ? TWin32Error{} : TWin32Error::Capture("OpenPrinterW");
    std::lock_guard lock(result->Mutex);
    if (opened && result->Abandoned) {
      ::ClosePrinter(handle);  // nobody is left to use it
      return;
    }
    result->Handle = opened ? handle : nullptr;
    result->Error = error;
  });
  std::lock_guard lock(result->Mutex);
  if (!inTime) {
    result->Abandoned = true;
    lastError_ = Overdue("OpenPrinterW", *calls_);
    return nullptr;
  }
  if (result->Handle == nullptr) {
    lastError_ = ErrorFrom(result->Error);
    return nullptr;
  }
  auto printer = std::make_shared<TWinspoolPrinterHandle::TPrinter>();
  printer->Handle = result->Handle;
  return std::make_unique<TWinspoolPrinterHandle>(calls_, std::move(printer));
}

}  // namespace talven
