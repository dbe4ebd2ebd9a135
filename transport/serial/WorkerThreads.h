// The serial component's two workers. TReadThread keeps reading the port and watching
// its line events; TWriteThread writes the blocks queued by TComm::WriteData, one after
// another. Both report only by posting through a TCommNotifier and end on the device's
// stop event or on a failure they cannot recover from.
//
// Thread contract: the owner creates, starts, joins and destroys them (TComm: OpenPort
// and ClosePort); Start may throw std::system_error (no thread could be made), nothing
// else throws. Between Start and Join the owner may call TWriteThread::Post, and must
// set the device's stop event before Join. Neither worker ever waits for the owner's
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "transport/serial/SerialDevice.h"

namespace talven {

// A block that crosses between threads: the bytes followed by one zero byte.
using TDataBlock = std::vector<std::uint8_t>;

inline constexpr std::size_t kReadChunk = 2048;

// Makes the thread a worker runs on. The component's own makes a std::thread; a test
// gives one that throws std::system_error, as a system out of threads does.
using TThreadStarter = std::function<std::thread(std::function<void()>)>;
TThreadStarter DefaultThreadStarter();

// Where the workers' notifications go. Each Post is false when the notification could
// not be queued; it must never wait for the owner's thread.
class TCommNotifier {
 public:
  virtual ~TCommNotifier() = default;
  virtual bool PostReceiveData(std::shared_ptr<const TDataBlock> block) = 0;
  virtual bool PostReceiveError(std::uint32_t errorFlags) = 0;
  virtual bool PostModemStateChange(std::uint32_t modemEvent) = 0;
  virtual bool PostRequestHangup() = 0;
  virtual bool PostSendDataEmpty() = 0;
};

// What both workers share for one opening of the port.
struct TWorkerLink {
  SerialDevice& Device;
  TCommNotifier& Notifier;
  // Set by the first worker that finds the device removed, so that a removal seen by
  // both workers is reported once.
  std::atomic<bool>& RemovalReported;
  // Bytes the write thread's device writes have completed since the port opened.
  std::atomic<std::uint64_t>& BytesWritten;
};

class TReadThread {
 public:
  explicit TReadThread(TWorkerLink link) : link_(link) {}
  ~TReadThread() { Join(); }
  TReadThread(const TReadThread&) = delete;
  TReadThread& operator=(const TReadThread&) = delete;

  void Start(const TThreadStarter& start);
  void Join();

 private:
  void Execute();
  bool HandleCommEvent();
  bool DeliverData(const std::uint8_t* bytes, std::size_t count);

  TWorkerLink link_;
  std::thread thread_;
};

class TWriteThread {
 public:
  TWriteThread(TWorkerLink link, std::atomic<bool>& transmitIdle) : link_(link), transmitIdle_(transmitIdle) {}
  ~TWriteThread() { Join(); }
  TWriteThread(const TWriteThread&) = delete;
  TWriteThread& operator=(const TWriteThread&) = delete;

  void Start(const TThreadStarter& start);
  void Join();
  // Queues a block (bytes + trailing zero) and clears TransmitIdle; false once the thread
  // has ended. Blocks may be queued before Start.
  bool Post(TDataBlock block);

 private:
  void Execute();
  bool WriteBlock(const TDataBlock& block);

  TWorkerLink link_;
  std::atomic<bool>& transmitIdle_;
  std::mutex mutex_;
  std::deque<TDataBlock> queue_;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace talven
