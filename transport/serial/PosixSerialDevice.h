// The Linux serial device: a tty opened non-blocking, driven by poll with an eventfd for
// the stop event and one for write requests, so each worker sleeps in a single poll.
//
// Names: a bare name ("ttyUSB0", "ttyS0") opens /dev/<name>; a name containing '/'
// opens that path as it is (pseudo-terminal slaves such as /dev/pts/3).
//
// Exclusive: flock(LOCK_EX) keeps out every other program that locks the port, root
// included; TIOCEXCL also keeps out non-root programs that do not lock.
//
// Line events exist only where the driver counts them (UARTs, TIOCGICOUNT): line errors
// and ring and carrier changes are seen whenever the read thread wakes. A
// pseudo-terminal counts nothing, so it never reports one.
#pragma once

#include <linux/serial.h>

#include <atomic>
#include <mutex>

#include "transport/serial/SerialDevice.h"

namespace talven {

class TPosixSerialDevice final : public SerialDevice {
 public:
  TPosixSerialDevice() = default;
  ~TPosixSerialDevice() override;
  TPosixSerialDevice(const TPosixSerialDevice&) = delete;
  TPosixSerialDevice& operator=(const TPosixSerialDevice&) = delete;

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
  std::optional<std::uint64_t> BytesTaken() const override { return bytesTaken_.load(); }

 private:
  TCommTimeouts SnapshotTimeouts();
  bool CountLineEvents();
  TIoStatus WaitDrained(std::size_t& queuedAtEnd);
  // tcflush of our own queues; output only when it holds bytes.
  void FlushQueues(bool input, bool output);

  int fd_ = -1;
  int stopFd_ = -1;
  int writeRequestFd_ = -1;
  TLineState applied_{};
  // Read by the write thread to estimate how long the output queue takes to drain.
  std::atomic<std::uint32_t> charsPerSecond_{960};
  std::atomic<std::uint64_t> bytesTaken_{0};

  std::mutex timeoutsMutex_;
  TCommTimeouts timeouts_{};

  // Read thread only.
  std::uint32_t watchMask_ = 0;
  bool countsEvents_ = false;
  serial_icounter_struct lastCount_{};
  std::uint32_t pendingEvent_ = 0;
  std::uint32_t pendingErrors_ = 0;
};

}  // namespace talven
