#include "transport/serial/Win32SerialDevice.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/WideText_win32.h"
#include "transport/serial/Win32LineState.h"

namespace talven {
namespace {

using Clock = std::chrono::steady_clock;

// The component's read chunk: one pending read takes at most this much.
constexpr std::size_t kReadBufferSize = 2048;

// While output drains, the queue is looked at again after the time its bytes need at the
// line rate, within these bounds: soon enough to see the end of a short tail, rarely
// enough for a queue that flow control holds.
constexpr std::chrono::milliseconds kDrainRecheckMin{2};
constexpr std::chrono::milliseconds kDrainRecheckMax{200};

constexpr std::uint32_t kPurgeOutput = kPurgeTxAbort | kPurgeTxClear;

// A device that is gone: a USB adapter pulled out, the far end of a mapped pty closed
// (Wine: reads fail with ERROR_BROKEN_PIPE, writes with ERROR_NOT_READY), or its
// pending operations cancelled by the driver while nobody asked for a stop.
bool IsRemoval(DWORD error) {
  switch (error) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NOT_READY:
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_OPERATION_ABORTED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEV_NOT_EXIST:
      return true;
    default:
      return false;
  }
}

TIoStatus StatusOf(DWORD error) {
  if (error == ERROR_INVALID_HANDLE) return TIoStatus::InvalidHandle;
  return IsRemoval(error) ? TIoStatus::Removed : TIoStatus::Failed;
}

// Drivers that have no line-event wait at all.
bool IsUnsupported(DWORD error) { return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION; }

DWORD Clamp(std::size_t count) { return static_cast<DWORD>(std::min<std::size_t>(count, 0x7FFFFFFF)); }

// Milliseconds for WaitForSingleObject, rounded up so that a wait never ends early.
DWORD WaitMilliseconds(Clock::duration wait) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  return static_cast<DWORD>(std::clamp<long long>(ms, 0, INFINITE - 1));
}

}  // namespace

std::string Win32PortPath(const std::string& name) {
  const bool bareCom = name.size() > 3 &&
                       std::equal(name.begin(), name.begin() + 3, "COM",
                                  [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; }) &&
                       std::all_of(name.begin() + 3, name.end(),
                                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
  return bareCom ? "\\\\.\\" + name : name;
}

std::unique_ptr<SerialDevice> MakeSerialDevice() { return std::make_unique<TWin32SerialDevice>(); }

TWin32SerialDevice::TWin32SerialDevice() : readBuffer_(kReadBufferSize) {}

TWin32SerialDevice::~TWin32SerialDevice() {
  CloseEvents();
  Close();
}

TOpenResult TWin32SerialDevice::Open(const std::string& name) {
  const std::wstring path = WideFromUtf8(Win32PortPath(name));
  if (path.empty()) return TOpenResult::OpenFailed;
  TUniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr));
  if (!file) return TOpenResult::OpenFailed;
  if (::GetFileType(file.Get()) != FILE_TYPE_CHAR) return TOpenResult::NotACommHandle;
  // A character device that is not a port (NUL, a console) has no line state.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(file.Get(), &dcb)) return TOpenResult::NotACommHandle;
  applied_ = DcbToLineState(dcb);
  port_ = std::move(file);
  return TOpenResult::Opened;
}

bool TWin32SerialDevice::SetupBuffers(std::uint32_t inQueue, std::uint32_t outQueue) {
  return ::SetupComm(port_.Get(), inQueue, outQueue) != FALSE;
}

void TWin32SerialDevice::Close() {
  if (!port_) return;
  SettleAll();
  port_.Reset();
}

TLineState TWin32SerialDevice::GetLineState() {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!port_ || !::GetCommState(port_.Get(), &dcb)) return applied_;
  return DcbToLineState(dcb);
}

void TWin32SerialDevice::SetLineState(const TLineState& state) {
  if (!port_) return;
  DCB current{};
  current.DCBlength = sizeof current;
  (void)::GetCommState(port_.Get(), &current);
  DCB dcb = LineStateToDcb(state, current);
  // A setting the driver refuses is never reported.
  (void)::SetCommState(port_.Get(), &dcb);
  applied_ = state;
  const std::uint32_t bitsPerChar = 1u + std::clamp<std::uint32_t>(state.ByteSize, 5, 8) +
                                    (state.Parity != 0 ? 1u : 0u) + (state.StopBits != 0 ? 2u : 1u);
  charsPerSecond_ = std::max<std::uint32_t>(1, state.BaudRate / bitsPerChar);
}

TCommTimeouts TWin32SerialDevice::GetTimeouts() {
  COMMTIMEOUTS t{};
  if (port_) (void)::GetCommTimeouts(port_.Get(), &t);
  return {t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
          t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant};
}

void TWin32SerialDevice::SetTimeouts(const TCommTimeouts& timeouts) {
  if (!port_) return;
  COMMTIMEOUTS t{};
  (void)::GetCommTimeouts(port_.Get(), &t);
  t.ReadIntervalTimeout = timeouts.ReadIntervalTimeout;
  t.ReadTotalTimeoutMultiplier = timeouts.ReadTotalTimeoutMultiplier;
  t.ReadTotalTimeoutConstant = timeouts.ReadTotalTimeoutConstant;
  t.WriteTotalTimeoutMultiplier = timeouts.WriteTotalTimeoutMultiplier;
  t.WriteTotalTimeoutConstant = timeouts.WriteTotalTimeoutConstant;
  (void)::SetCommTimeouts(port_.Get(), &t);
  writeTimeoutMultiplier_ = timeouts.WriteTotalTimeoutMultiplier;
  writeTimeoutConstant_ = timeouts.WriteTotalTimeoutConstant;
}

void TWin32SerialDevice::Purge(std::uint32_t flags) {
  if (!port_) return;
  // The kPurge* bits are PurgeComm's own. Output the driver no longer holds has left:
  // a purge of it could only reach past the driver (Wine flushes a pseudo-terminal's
  // peer side).
  if ((flags & kPurgeOutput) != 0) {
    std::lock_guard lock(outputMutex_);
    const DWORD queued = QueuedOutput();
    if (queued > 0) {
      purgedOutput_ = std::max(purgedOutput_, queued);
      (void)::PurgeComm(port_.Get(), flags);
      return;
    }
    flags &= ~kPurgeOutput;
  }
  if (flags != 0) (void)::PurgeComm(port_.Get(), flags);
}

bool TWin32SerialDevice::CommStatus(COMSTAT& status) {
  DWORD errors = 0;
  if (!::ClearCommError(port_.Get(), &errors, &status)) return false;
  if (errors != 0) pendingErrors_.fetch_or(errors);
  return true;
}

DWORD TWin32SerialDevice::QueuedOutput() {
  COMSTAT status{};
  return CommStatus(status) ? status.cbOutQue : 0;
}

bool TWin32SerialDevice::CreateEvents() {
  TUniqueHandle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  TUniqueHandle request(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!stop || !request) return false;
  stop_ = std::move(stop);
  writeRequest_ = std::move(request);
  return true;
}

void TWin32SerialDevice::CloseEvents() {
  SettleAll();
  read_.Event.Reset();
  status_.Event.Reset();
  write_.Event.Reset();
  stop_.Reset();
  writeRequest_.Reset();
}

void TWin32SerialDevice::SetStop() {
  if (stop_) (void)::SetEvent(stop_.Get());
}

bool TWin32SerialDevice::StopSignalled() {
  return stop_ && ::WaitForSingleObject(stop_.Get(), 0) == WAIT_OBJECT_0;
}

void TWin32SerialDevice::SignalWriteRequest() {
  if (writeRequest_) (void)::SetEvent(writeRequest_.Get());
}

bool TWin32SerialDevice::Prepare(TOperation& operation) {
  if (!operation.Event) {
    // Manual reset, created signalled: the I/O call resets it when it starts.
    operation.Event.Reset(::CreateEventW(nullptr, TRUE, TRUE, nullptr));
    if (!operation.Event) return false;
  }
  std::memset(&operation.Overlapped, 0, sizeof operation.Overlapped);
  operation.Overlapped.hEvent = operation.Event.Get();
  return true;
}

bool TWin32SerialDevice::Settle(TOperation& operation, DWORD& transferred) {
  transferred = 0;
  if (!operation.Pending) return false;
  // The driver still holds the OVERLAPPED and the buffer: cancel, then wait until it has
  // let go of both. A cancelled operation still tells what it had transferred.
  (void)::CancelIoEx(port_.Get(), &operation.Overlapped);
  const bool whole = ::GetOverlappedResult(port_.Get(), &operation.Overlapped, &transferred, TRUE) != FALSE;
  operation.Pending = false;
  return whole;
}

void TWin32SerialDevice::SettleAll() {
  if (!port_) return;
  DWORD ignored = 0;
  Settle(read_, ignored);
  Settle(status_, ignored);
  Settle(write_, ignored);
  readFinished_ = false;
  readAvailable_ = 0;
  lineEventReady_ = false;
}

// ---- read thread ----

bool TWin32SerialDevice::WatchLineEvents(std::uint32_t mask) {
  readFinished_ = false;
  readAvailable_ = 0;
  readOffset_ = 0;
  lineEventReady_ = false;
  if (!Prepare(read_) || !Prepare(status_)) return false;
  if (!::SetCommMask(port_.Get(), mask)) return false;
  watching_ = mask != 0;
  return true;
}

TIoStatus TWin32SerialDevice::StartLineEventWait() {
  eventMask_ = 0;
  if (!Prepare(status_)) return TIoStatus::Failed;
  if (::WaitCommEvent(port_.Get(), &eventMask_, &status_.Overlapped)) {
    lineEventReady_ = true;
    lineEventOverlapped_ = false;
    return TIoStatus::Ok;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_IO_PENDING) {
    status_.Pending = true;
    return TIoStatus::Ok;
  }
  if (IsUnsupported(error)) {
    watching_ = false;
    return TIoStatus::Ok;
  }
  return StatusOf(error);
}

TIoStatus TWin32SerialDevice::StartRead() {
  if (!Prepare(read_)) return TIoStatus::Failed;
  if (::ReadFile(port_.Get(), readBuffer_.data(), static_cast<DWORD>(readBuffer_.size()), nullptr,
                 &read_.Overlapped)) {
    readFinished_ = true;
    return TIoStatus::Ok;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_IO_PENDING) {
    read_.Pending = true;
    return TIoStatus::Ok;
  }
  return StatusOf(error);
}

TIoStatus TWin32SerialDevice::WaitRead(TReadReady& ready) {
  for (;;) {
    // What is already in hand first, then the stop; a new operation starts only after
    // the stop has been looked at.
    if (lineEventReady_) {
      ready = TReadReady::LineEvent;
      return TIoStatus::Ok;
    }
    if (readFinished_ || readAvailable_ > 0) {
      ready = TReadReady::Data;
      return TIoStatus::Ok;
    }
    if (StopSignalled()) {
      ready = TReadReady::Stop;
      return TIoStatus::Ok;
    }
    if (watching_ && !status_.Pending) {
      if (const TIoStatus s = StartLineEventWait(); s != TIoStatus::Ok) return s;
      if (lineEventReady_) continue;
    }
    if (!read_.Pending) {
      if (const TIoStatus s = StartRead(); s != TIoStatus::Ok) return s;
      if (readFinished_) continue;
    }

    HANDLE handles[3] = {stop_.Get(), read_.Event.Get(), nullptr};
    DWORD count = 2;
    if (status_.Pending) handles[count++] = status_.Event.Get();
    const DWORD woke = ::WaitForMultipleObjects(count, handles, FALSE, INFINITE);
    if (woke == WAIT_OBJECT_0) {
      ready = TReadReady::Stop;
      return TIoStatus::Ok;
    }
    if (woke == WAIT_OBJECT_0 + 1) {
      read_.Pending = false;
      readFinished_ = true;
    } else if (count == 3 && woke == WAIT_OBJECT_0 + 2) {
      status_.Pending = false;
      lineEventReady_ = true;
      lineEventOverlapped_ = true;
    } else {
      return TIoStatus::Failed;
    }
  }
}

TIoStatus TWin32SerialDevice::Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count) {
  count = 0;
  if (readFinished_) {
    readFinished_ = false;
    DWORD transferred = 0;
    if (!::GetOverlappedResult(port_.Get(), &read_.Overlapped, &transferred, FALSE)) {
      const DWORD error = ::GetLastError();
      // A read whose timeouts ran out ends with what it has, on Windows always without
      // an error; Wine fails an overlapped one that got nothing with ERROR_TIMEOUT.
      if (error != ERROR_TIMEOUT) return StatusOf(error);
      transferred = 0;
    }
    readAvailable_ = transferred;
    readOffset_ = 0;
  }
  count = std::min(capacity, readAvailable_);
  std::memcpy(buffer, readBuffer_.data() + readOffset_, count);
  readOffset_ += count;
  readAvailable_ -= count;
  return TIoStatus::Ok;
}

TIoStatus TWin32SerialDevice::TakeLineEvent(std::uint32_t& mask) {
  mask = 0;
  lineEventReady_ = false;
  if (lineEventOverlapped_) {
    DWORD transferred = 0;
    if (!::GetOverlappedResult(port_.Get(), &status_.Overlapped, &transferred, FALSE)) {
      return StatusOf(::GetLastError());
    }
  }
  mask = eventMask_;
  return TIoStatus::Ok;
}

TIoStatus TWin32SerialDevice::ClearLineErrors(std::uint32_t& errors) {
  errors = 0;
  COMSTAT status{};
  if (!CommStatus(status)) return StatusOf(::GetLastError());
  errors = pendingErrors_.exchange(0);
  return TIoStatus::Ok;
}

// ---- write thread ----

TIoStatus TWin32SerialDevice::WaitWriteRequest() {
  HANDLE handles[2] = {stop_.Get(), writeRequest_.Get()};
  const DWORD woke = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
  if (woke == WAIT_OBJECT_0) return TIoStatus::Stopped;
  if (woke == WAIT_OBJECT_0 + 1) return TIoStatus::Ok;
  return TIoStatus::Failed;
}

TIoStatus TWin32SerialDevice::Write(const std::uint8_t* data, std::size_t count, std::size_t& written) {
  written = 0;
  if (!Prepare(write_)) return TIoStatus::Failed;
  {
    std::lock_guard lock(outputMutex_);
    purgedOutput_ = 0;
  }
  // The driver ends a write at the write timeouts; the wait for its bytes to leave ends
  // at the same time.
  Clock::time_point deadline{};
  const Clock::time_point* until = nullptr;
  const std::uint64_t multiplier = writeTimeoutMultiplier_;
  const std::uint64_t constant = writeTimeoutConstant_;
  if (multiplier != 0 || constant != 0) {
    deadline = Clock::now() + std::chrono::milliseconds(multiplier * count + constant);
    until = &deadline;
  }

  DWORD transferred = 0;
  if (!::WriteFile(port_.Get(), data, Clamp(count), nullptr, &write_.Overlapped)) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_IO_PENDING) return StatusOf(error);
    write_.Pending = true;
    HANDLE handles[2] = {stop_.Get(), write_.Event.Get()};
    const DWORD woke = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (woke != WAIT_OBJECT_0 + 1) {
      // The bytes are the caller's: the write must be over before this returns. A write
      // cut short counts what it had sent; one that had ended whole, what has left.
      const bool whole = Settle(write_, transferred);
      written = whole ? LeftOf(transferred) : transferred;
      return woke == WAIT_OBJECT_0 ? TIoStatus::Stopped : TIoStatus::Failed;
    }
  }
  const BOOL done = ::GetOverlappedResult(port_.Get(), &write_.Overlapped, &transferred, TRUE);
  write_.Pending = false;
  if (!done) {
    const DWORD error = ::GetLastError();
    // The owner's purge at a stop aborts the write with what it had sent.
    if (error == ERROR_OPERATION_ABORTED && StopSignalled()) {
      written = transferred;
      return TIoStatus::Stopped;
    }
    return StatusOf(error);
  }
  return WaitDrained(transferred, until, written);
}

std::size_t TWin32SerialDevice::LeftOf(DWORD taken) {
  std::lock_guard lock(outputMutex_);
  // A purge that came first has emptied the queue; what it dropped never left.
  const DWORD queued = std::max(QueuedOutput(), purgedOutput_);
  return taken - std::min(queued, taken);
}

TIoStatus TWin32SerialDevice::WaitDrained(DWORD taken, const Clock::time_point* deadline, std::size_t& written) {
  for (;;) {
    COMSTAT status{};
    if (!CommStatus(status)) {
      const DWORD error = ::GetLastError();
      // A driver that keeps no output count: its completed write is all there is to know.
      written = taken;
      return IsUnsupported(error) ? TIoStatus::Ok : StatusOf(error);
    }
    const DWORD queued = status.cbOutQue;
    if (queued == 0) {
      written = taken;
      return TIoStatus::Ok;
    }
    const auto now = Clock::now();
    if (deadline != nullptr && now >= *deadline) {
      // The write timeout ends the wait, not the bytes: they stay the driver's to send,
      // and counting them as unwritten would have the caller send them a second time.
      written = taken;
      return TIoStatus::Ok;
    }
    Clock::duration wait = std::chrono::milliseconds(std::uint64_t{queued} * 1000 / charsPerSecond_.load() + 1);
    wait = std::clamp<Clock::duration>(wait, kDrainRecheckMin, kDrainRecheckMax);
    if (deadline != nullptr) wait = std::min<Clock::duration>(wait, *deadline - now);
    const DWORD woke = ::WaitForSingleObject(stop_.Get(), WaitMilliseconds(wait));
    if (woke == WAIT_TIMEOUT) continue;
    written = LeftOf(taken);
    return woke == WAIT_OBJECT_0 ? TIoStatus::Stopped : TIoStatus::Failed;
  }
}

}  // namespace talven
