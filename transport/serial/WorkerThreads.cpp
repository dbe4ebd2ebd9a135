#include "transport/serial/WorkerThreads.h"

#include <array>
#include <cstring>
#include <new>

#include "transport/serial/ThreadPriority.h"

namespace talven {
namespace {

// Above the owner's thread: reception first, then transmission.
constexpr int kReadPriorityRaise = 2;
constexpr int kWritePriorityRaise = 1;

constexpr std::uint32_t kWatchedEvents = kEvRlsd | kEvErr | kEvRing;

// The result of a post of the hang-up notice is not looked at: there is nothing left to
// tell anyone.
void RequestHangup(const TWorkerLink& link) { (void)link.Notifier.PostRequestHangup(); }

// Reports what ends a worker and returns false. A port going away under the worker is
// not reported; a removed device is reported once for both workers.
bool Fail(const TWorkerLink& link, TIoStatus status) {
  switch (status) {
    case TIoStatus::Ok:
    case TIoStatus::Stopped:
    case TIoStatus::InvalidHandle:
      break;
    case TIoStatus::Removed:
      if (!link.RemovalReported.exchange(true)) RequestHangup(link);
      break;
    case TIoStatus::Failed:
      RequestHangup(link);
      break;
  }
  return false;
}

}  // namespace

TThreadStarter DefaultThreadStarter() {
  return [](std::function<void()> body) { return std::thread(std::move(body)); };
}

// ---- read thread ----

void TReadThread::Start(const TThreadStarter& start) {
  thread_ = start([this] { Execute(); });
}

void TReadThread::Join() {
  if (thread_.joinable()) thread_.join();
}

void TReadThread::Execute() {
  RaiseCurrentThreadPriority(kReadPriorityRaise);
  SerialDevice& device = link_.Device;
  std::array<std::uint8_t, kReadChunk> buffer{};

  if (!device.WatchLineEvents(kWatchedEvents)) {
    RequestHangup(link_);
  } else {
    for (;;) {
      TReadReady ready = TReadReady::Stop;
      const TIoStatus waited = device.WaitRead(ready);
      if (waited != TIoStatus::Ok) {
        Fail(link_, waited);
        break;
      }
      if (ready == TReadReady::Stop) break;
      if (ready == TReadReady::LineEvent) {
        if (!HandleCommEvent()) break;
        continue;
      }
      std::size_t count = 0;
      const TIoStatus read = device.Read(buffer.data(), buffer.size(), count);
      if (read != TIoStatus::Ok) {
        Fail(link_, read);
        break;
      }
      // An empty read has nothing to deliver; the next wait decides what comes next.
      if (count > 0 && !DeliverData(buffer.data(), count)) break;
    }
  }
  device.Purge(kPurgeRxAbort | kPurgeRxClear);
}

bool TReadThread::HandleCommEvent() {
  SerialDevice& device = link_.Device;
  std::uint32_t mask = 0;
  if (const TIoStatus s = device.TakeLineEvent(mask); s != TIoStatus::Ok) return Fail(link_, s);

  bool result = false;
  if (mask & kEvErr) {
    std::uint32_t errors = 0;
    if (const TIoStatus s = device.ClearLineErrors(errors); s != TIoStatus::Ok) return Fail(link_, s);
    if (!link_.Notifier.PostReceiveError(errors)) {
      RequestHangup(link_);
      return false;
    }
    result = true;
  }
  std::uint32_t modem = 0;
  if (mask & kEvRlsd) modem |= 8;
  if (mask & kEvRing) modem |= 4;
  if (modem != 0) {
    if (!link_.Notifier.PostModemStateChange(modem)) {
      RequestHangup(link_);
      return false;
    }
    result = true;
  }
  // A line event that carries none of the watched bits means the driver is confused.
  if (!result) RequestHangup(link_);
  return result;
}

bool TReadThread::DeliverData(const std::uint8_t* bytes, std::size_t count) {
  std::shared_ptr<TDataBlock> block;
  try {
    block = std::make_shared<TDataBlock>(count + 1, std::uint8_t{0});
  } catch (const std::bad_alloc&) {
    RequestHangup(link_);
    return false;
  }
  std::memcpy(block->data(), bytes, count);
  // A refused post destroys its work, and with it the block.
  if (!link_.Notifier.PostReceiveData(std::move(block))) {
    RequestHangup(link_);
    return false;
  }
  return true;
}

// ---- write thread ----

void TWriteThread::Start(const TThreadStarter& start) {
  thread_ = start([this] { Execute(); });
}

void TWriteThread::Join() {
  if (thread_.joinable()) thread_.join();
}

bool TWriteThread::Post(TDataBlock block) {
  {
    // Clearing TransmitIdle under the same lock as the write thread's empty test keeps a
    // clearing from landing after the setting for the same block.
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    queue_.push_back(std::move(block));
    transmitIdle_ = false;
  }
  link_.Device.SignalWriteRequest();
  return true;
}

void TWriteThread::Execute() {
  RaiseCurrentThreadPriority(kWritePriorityRaise);
  SerialDevice& device = link_.Device;
  bool notifyPending = true;

  for (;;) {
    TDataBlock block;
    bool idle = false;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) {
        transmitIdle_ = true;
        idle = true;
      } else {
        block = std::move(queue_.front());
        queue_.pop_front();
      }
    }
    if (idle) {
      if (notifyPending && !link_.Notifier.PostSendDataEmpty()) {
        RequestHangup(link_);
        break;
      }
      notifyPending = false;
      const TIoStatus waited = device.WaitWriteRequest();
      if (waited != TIoStatus::Ok) {
        Fail(link_, waited);
        break;
      }
      continue;
    }
    if (device.StopSignalled()) break;
    if (!WriteBlock(block)) break;
    notifyPending = true;
  }

  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    queue_.clear();
  }
  device.Purge(kPurgeTxAbort | kPurgeTxClear);
  transmitIdle_ = true;
}

bool TWriteThread::WriteBlock(const TDataBlock& block) {
  const std::size_t count = block.size() - 1;
  std::size_t offset = 0;
  while (offset < count) {
    std::size_t written = 0;
    const TIoStatus s = link_.Device.Write(block.data() + offset, count - offset, written);
    link_.BytesWritten += written;
    if (s != TIoStatus::Ok) return Fail(link_, s);
    offset += written;
  }
  return true;
}

}  // namespace talven
