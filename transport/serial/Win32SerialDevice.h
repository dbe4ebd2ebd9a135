// The Windows serial device: the COM port opened for overlapped I/O, so each worker
// sleeps in one WaitForMultipleObjects that also holds the stop event. The read thread
// keeps one read of up to 2048 bytes and one line-event wait (WaitCommEvent) pending;
// the write thread has one write pending at a time.
//
// Names: a bare "COMn" gets the "\\.\" prefix, without which ports above COM9 cannot be
// opened; every other name is opened as it is (a "\\.\" name, a device path, a file).
//
// Exclusive: the port is opened with no sharing, so no other program can open it.
//
// Line events: a driver that cannot wait for them (it answers WaitCommEvent with
// ERROR_NOT_SUPPORTED or ERROR_INVALID_FUNCTION) is simply not watched, as on Linux;
// reading goes on.
//
// Writes: a driver completes a write once it holds the bytes, not once they have left
// (a USB adapter's driver hands them to the adapter's buffer; Wine to a pseudo-terminal
// the peer has not read yet). Write therefore waits, with the stop event in the wait,
// until ClearCommError's output queue is empty, re-checking at the time the queued bytes
// need at the line rate (or until the write timeouts, when set, have passed); on a stop,
// `written` counts what the driver took less what it still holds. A purge drops output only while the driver reports queued output: bytes
// that have left are the printer's (on a pseudo-terminal a purge would reach into what
// the peer has not read yet, as on Linux).
//
// Line errors: ClearCommError both reports the output queue and clears the error flags,
// so the flags every call returns are kept for ClearLineErrors.
//
// Thread contract: as SerialDevice. In addition, Close and CloseEvents run only after
// both workers have ended: they cancel and complete whatever read, line-event wait or
// write is still pending, before its buffer, OVERLAPPED or event goes.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/UniqueHandle_win32.h"
#include "transport/serial/SerialDevice.h"

namespace talven {

// The name CreateFile is given for a port name.
std::string Win32PortPath(const std::string& name);

class TWin32SerialDevice final : public SerialDevice {
 public:
  TWin32SerialDevice();
  ~TWin32SerialDevice() override;
  TWin32SerialDevice(const TWin32SerialDevice&) = delete;
  TWin32SerialDevice& operator=(const TWin32SerialDevice&) = delete;

  TOpenResult Open(const std::string& name) override;
  bool SetupBuffers(std::uint32_t inQueue, std::uint32_t outQueue) override;
  void Close() override;

  TLineState GetLineState() override;
  void SetLineState(const TLineState& state) override;
  TCommTimeouts GetTimeouts() override;
  void SetTimeouts(const TCommTimeouts& timeouts) override;
  void Purge(std::uint32_t flags) override;

  bool CreateEvents() override;
  void CloseEvents() override;
  void SetStop() override;
  bool StopSignalled() override;
  void SignalWriteRequest() override;

  bool WatchLineEvents(std::uint32_t mask) override;
  TIoStatus WaitRead(TReadReady& ready) override;
  TIoStatus Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count) override;
  TIoStatus TakeLineEvent(std::uint32_t& mask) override;
  TIoStatus ClearLineErrors(std::uint32_t& errors) override;

  TIoStatus WaitWriteRequest() override;
  TIoStatus Write(const std::uint8_t* data, std::size_t count, std::size_t& written) override;

 private:
  // One overlapped operation and its manual-reset event.
  struct TOperation {
    OVERLAPPED Overlapped{};
    TUniqueHandle Event;
    bool Pending = false;
  };
  bool Prepare(TOperation& operation);
  // Cancels a pending operation and waits until the driver has let go of it. The bytes
  // it had transferred by then; true when it had ended whole before the cancel.
  bool Settle(TOperation& operation, DWORD& transferred);
  void SettleAll();
  TIoStatus StartLineEventWait();
  TIoStatus StartRead();
  // ClearCommError, keeping the error flags it clears for ClearLineErrors.
  bool CommStatus(COMSTAT& status);
  // Bytes the driver still holds for output; 0 when it cannot tell.
  DWORD QueuedOutput();
  // Of `taken` bytes the driver took, those that have left it.
  std::size_t LeftOf(DWORD taken);
  // Waits until the driver's output queue is empty, the stop event or `deadline`.
  TIoStatus WaitDrained(DWORD taken, const std::chrono::steady_clock::time_point* deadline, std::size_t& written);

  TUniqueFile port_;
  TUniqueHandle stop_;
  TUniqueHandle writeRequest_;
  TLineState applied_{};
  std::atomic<std::uint32_t> charsPerSecond_{960};
  std::atomic<std::uint32_t> writeTimeoutMultiplier_{0};
  std::atomic<std::uint32_t> writeTimeoutConstant_{0};
  // Error flags a ClearCommError returned that ClearLineErrors has not yet handed on.
  std::atomic<DWORD> pendingErrors_{0};
  // A purge of output and the write thread's count of what is still queued, one at a
  // time; what the last purge dropped, for a write that the stop ended.
  std::mutex outputMutex_;
  DWORD purgedOutput_ = 0;

  // Read thread only, while a worker runs.
  TOperation read_;
  TOperation status_;
  std::vector<std::uint8_t> readBuffer_;
  bool readFinished_ = false;  // the pending read completed; its result is not yet taken
  std::size_t readAvailable_ = 0;
  std::size_t readOffset_ = 0;
  bool watching_ = false;
  DWORD eventMask_ = 0;
  bool lineEventReady_ = false;
  bool lineEventOverlapped_ = false;  // it completed through the event, not at once

  // Write thread only, while a worker runs.
  TOperation write_;
};

}  // namespace talven
