// Cancelling a job that the spooler has not started sending to the port: its status is
// read and it is cancelled only when it is neither printing nor printed. Windows offers no
// request that cancels only a waiting job, so a job in a queue that is printing another
// one could start in the moment between the two calls; in a paused or stopped queue it
// cannot.
#include <windows.h>
#include <winspool.h>

#include <memory>
#include <vector>

#include "common/WideText_win32.h"
#include "common/Win32Error_win32.h"
#include "transport/spooler/SpoolerCallThread.h"
#include "transport/spooler/WinspoolSpooler.h"

namespace talven {

TCancelResult TWinspoolSpooler::CancelUnsentJob(const std::string& queue, int jobId) {
  if (jobId <= 0) return {TCancelOutcome::Unknown, "no job number"};
  if (queue.empty() || queue.find(',') != std::string::npos) return {TCancelOutcome::Unknown, "not a queue name"};
  auto result = std::make_shared<TCancelResult>();
  // A call thread of its own, as for the queue's device: this runs beside the job worker.
  TSpoolerCallThread calls(options_.CallLimit);
  const bool inTime = calls.Call([result, name = WideFromUtf8(queue), jobId] {
    std::wstring printerName = name;
    HANDLE handle = nullptr;
    if (!::OpenPrinterW(printerName.data(), &handle, nullptr)) {
      *result = {TCancelOutcome::Unknown, "OpenPrinterW: " + TWin32Error::Capture("OpenPrinterW").Message()};
      return;
    }
    const auto id = static_cast<DWORD>(jobId);
    std::vector<BYTE> buffer(sizeof(JOB_INFO_1W) + 1024);
    DWORD needed = 0;
    bool got = ::GetJobW(handle, id, 1, buffer.data(), static_cast<DWORD>(buffer.size()), &needed) != FALSE;
    if (!got && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
      buffer.assign(needed, 0);
      got = ::GetJobW(handle, id, 1, buffer.data(), static_cast<DWORD>(buffer.size()), &needed) != FALSE;
    }
    if (!got) {
      const TWin32Error error = TWin32Error::Capture("GetJobW");
      // No longer listed: Windows drops a job once its port has it all.
      *result = error.Code == ERROR_INVALID_PARAMETER
                    ? TCancelResult{TCancelOutcome::BeingSent, "the queue no longer lists it: the port has it"}
                    : TCancelResult{TCancelOutcome::Unknown, "GetJobW: " + error.Message()};
      ::ClosePrinter(handle);
      return;
    }
    const DWORD status = reinterpret_cast<const JOB_INFO_1W*>(buffer.data())->Status;
    if ((status & (JOB_STATUS_PRINTING | JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE)) != 0) {
      *result = {TCancelOutcome::BeingSent, "the spooler is sending it"};
    } else if ((status & (JOB_STATUS_DELETED | JOB_STATUS_DELETING)) != 0) {
      *result = {TCancelOutcome::Finished, "it is being deleted"};
    } else if (::SetJobW(handle, id, 0, nullptr, JOB_CONTROL_CANCEL)) {
      *result = {TCancelOutcome::Cancelled, {}};
    } else {
      *result = {TCancelOutcome::Unknown, "SetJobW: " + TWin32Error::Capture("SetJobW").Message()};
    }
    ::ClosePrinter(handle);
  });
  if (!inTime) {
    return {TCancelOutcome::Unknown,
            "the spooler gave no answer within " + std::to_string(options_.CallLimit.count()) + " ms"};
  }
  return *result;
}

}  // namespace talven
