// A SerialDevice double for what a pseudo-terminal cannot show: line events (ring,
// carrier, line errors), a driver that fails a read or a write, set-up steps that fail.
// It records every configuration call. The test keeps a pointer to it; the component
// owns it.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "transport/serial/SerialDevice.h"

namespace talven::test {

class TScriptedSerialDevice final : public SerialDevice {
 public:
  // Set before OpenPort.
  TOpenResult OpenResult = TOpenResult::Opened;
  // These results are returned as they are; setting one false makes that set-up step fail for the
  // component.
  bool SetupBuffersResult = true;
  bool CreateEventsResult = true;

  // ---- script for the read thread ----
  void PushData(std::vector<std::uint8_t> bytes) { Push({Step::Data, std::move(bytes), 0, 0, TIoStatus::Ok}); }
  // `errors` is not returned with the event. TakeLineEvent parks it, and the next ClearLineErrors
  // hands it out.
  void PushLineEvent(std::uint32_t mask, std::uint32_t errors = 0) {
    Push({Step::LineEvent, {}, mask, errors, TIoStatus::Ok});
  }
  void PushReadFailure(TIoStatus status) { Push({Step::ReadFailure, {}, 0, 0, status}); }
  // Every later write fails with `status`.
  void FailWrites(TIoStatus status) {
    std::lock_guard lock(mutex_);
    // This only affects writes that get past the hold. A write already waiting on HoldWrites sees
    // the failure after ReleaseWrites.
    writeFailure_ = status;
  }
  // Writes wait until released (or stopped), as on a line held by flow control.
  void HoldWrites() {
    std::lock_guard lock(mutex_);
    writesHeld_ = true;
  }
  void ReleaseWrites() {
    {
      std::lock_guard lock(mutex_);
      writesHeld_ = false;
    }
    // The notify comes after the lock is dropped, so woken waiters can take mutex_ at once.
    cv_.notify_all();
  }

  // ---- records ----
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<TLineState> LineStates() {
    std::lock_guard lock(mutex_);
    return lineStates_;
  }
  std::vector<TCommTimeouts> Timeouts() {
    std::lock_guard lock(mutex_);
    return timeouts_;
  }
  std::vector<std::uint8_t> Written() {
    std::lock_guard lock(mutex_);
    return written_;
  }
  // The count of each Write call that got through, in order.
  std::vector<std::size_t> WriteSizes() {
    std::lock_guard lock(mutex_);
    return writeSizes_;
  }
  // True once the read thread has taken every scripted step.
  bool ScriptConsumed() {
    std::lock_guard lock(mutex_);
    return steps_.empty();
  }

  // ---- SerialDevice ----
  TOpenResult Open(const std::string& name) override {
    Record("Open " + name);
    return OpenResult;
  }
  bool SetupBuffers(std::uint32_t in, std::uint32_t out) override {
    Record("SetupBuffers " + std::to_string(in) + " " + std::to_string(out));
    return SetupBuffersResult;
  }
  // Unread input goes with the port, as on a real one.
  void Close() override {
    Record("Close");
    std::lock_guard lock(mutex_);
    // Dropping the pending steps means a reopened port does not replay input scripted for the last
    // opening.
    steps_.clear();
  }
  TLineState GetLineState() override {
    std::lock_guard lock(mutex_);
    // Reading back returns the last state set, or a default-constructed one before any, so a get
    // after a set shows what the component applied.
    return lineStates_.empty() ? TLineState{} : lineStates_.back();
  }
  void SetLineState(const TLineState& state) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("SetLineState");
    lineStates_.push_back(state);
  }
  TCommTimeouts GetTimeouts() override {
    std::lock_guard lock(mutex_);
    return timeouts_.empty() ? TCommTimeouts{} : timeouts_.back();
  }
  void SetTimeouts(const TCommTimeouts& timeouts) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("SetTimeouts");
    timeouts_.push_back(timeouts);
  }
  void Purge(std::uint32_t flags) override { Record("Purge " + std::to_string(flags)); }
  bool CreateEvents() override {
    Record("CreateEvents");
    std::lock_guard lock(mutex_);
    // Both are reset on every CreateEvents, even when CreateEventsResult is false. A port opened
    // after SetStop thus starts with no stop and no stale write request.
    stop_ = false;
    writeRequests_ = 0;
    return CreateEventsResult;
  }
  void CloseEvents() override { Record("CloseEvents"); }
  void SetStop() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
  }
  bool StopSignalled() override {
    std::lock_guard lock(mutex_);
    return stop_;
  }
  void SignalWriteRequest() override {
    {
      std::lock_guard lock(mutex_);
      ++writeRequests_;
    }
    cv_.notify_all();
  }

  bool WatchLineEvents(std::uint32_t mask) override {
    Record("WatchLineEvents " + std::to_string(mask));
    return true;
  }
  // Stop wins over pending steps. The front step is only looked at, not taken, and a ReadFailure
  // step reports as Data so the Read that follows returns its status.
  TIoStatus WaitRead(TReadReady& ready) override {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return stop_ || !steps_.empty(); });
    if (stop_) {
      ready = TReadReady::Stop;
    } else {
      ready = steps_.front().Kind == Step::LineEvent ? TReadReady::LineEvent : TReadReady::Data;
    }
    return TIoStatus::Ok;
  }
  // This relies on WaitRead having found a Data or ReadFailure step at the front. A long data step
  // is served over several calls: 5000 bytes with capacity 2048 give 2048, 2048, then 904, and the
  // step is popped only when empty.
  TIoStatus Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count) override {
    std::lock_guard lock(mutex_);
    count = 0;
    Step& step = steps_.front();
    if (step.Kind == Step::ReadFailure) {
      const TIoStatus status = step.Status;
      steps_.pop_front();
      return status;
    }
    count = std::min(capacity, step.Bytes.size());
    std::copy_n(step.Bytes.begin(), count, buffer);
    step.Bytes.erase(step.Bytes.begin(), step.Bytes.begin() + static_cast<std::ptrdiff_t>(count));
    if (step.Bytes.empty()) steps_.pop_front();
    return TIoStatus::Ok;
  }
  // This assumes the front step is a LineEvent, as WaitRead reported it.
  TIoStatus TakeLineEvent(std::uint32_t& mask) override {
    std::lock_guard lock(mutex_);
    mask = steps_.front().Mask;
    pendingErrors_ = steps_.front().Errors;
    steps_.pop_front();
    return TIoStatus::Ok;
  }
  TIoStatus ClearLineErrors(std::uint32_t& errors) override {
    std::lock_guard lock(mutex_);
    // Errors are handed out once; a second call without a new event gives 0.
    errors = pendingErrors_;
    pendingErrors_ = 0;
    return TIoStatus::Ok;
  }

  TIoStatus WaitWriteRequest() override {
    std::unique_lock lock(mutex_);
    // Requests are counted but reset to zero on waking, so several SignalWriteRequest calls before
    // one wait wake it once.
    cv_.wait(lock, [this] { return stop_ || writeRequests_ > 0; });
    if (stop_) return TIoStatus::Stopped;
    writeRequests_ = 0;
    return TIoStatus::Ok;
  }
  // Checks run in order: hold, then stop, then scripted failure. A write ended by stop or failure
  // records nothing and reports 0 written; only writes that get through appear in Written and
  // WriteSizes.
  TIoStatus Write(const std::uint8_t* data, std::size_t count, std::size_t& written) override {
    std::unique_lock lock(mutex_);
    written = 0;
    cv_.wait(lock, [this] { return stop_ || !writesHeld_; });
    if (stop_) return TIoStatus::Stopped;
    if (writeFailure_ != TIoStatus::Ok) return writeFailure_;
    written_.insert(written_.end(), data, data + count);
    writeSizes_.push_back(count);
    written = count;
    return TIoStatus::Ok;
  }

 private:
  // One scripted read-thread step. Bytes is used only by Data, Mask and Errors only by LineEvent,
  // and Status only by ReadFailure.
  struct Step {
    enum KindT { Data, LineEvent, ReadFailure } Kind;
    std::vector<std::uint8_t> Bytes;
    std::uint32_t Mask;
    std::uint32_t Errors;
    TIoStatus Status;
  };
  void Push(Step step) {
    {
      std::lock_guard lock(mutex_);
      steps_.push_back(std::move(step));
    }
    cv_.notify_all();
  }
  void Record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Step> steps_;
  // Set by SetStop and cleared only by CreateEvents; it releases every wait on cv_.
  bool stop_ = false;
  int writeRequests_ = 0;
  std::uint32_t pendingErrors_ = 0;
  TIoStatus writeFailure_ = TIoStatus::Ok;
  bool writesHeld_ = false;
  std::vector<std::size_t> writeSizes_;
  std::vector<std::string> calls_;
  std::vector<TLineState> lineStates_;
  std::vector<TCommTimeouts> timeouts_;
  std::vector<std::uint8_t> written_;
};

}  // namespace talven::test
