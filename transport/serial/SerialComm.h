// TComm: the serial port component. Opens one named port, configures the line from its
// properties, runs a read thread and a write thread while open, and turns the workers'
// notifications into events that run on the owner's thread.
//
// Thread contract: construction, destruction, setters, OpenPort, ClosePort and WriteData
// belong to the owner's thread. Events run on the owner's thread, from its event loop,
// through the NotifyChannel given at construction, one at a time and in the order each
// worker posted them; a notification posted before ClosePort still fires after it, one
// still queued when the component is destroyed is dropped. TransmitIdle may be read from
// any thread. ClosePort waits for both workers, which never wait for the owner, so it is
// safe from inside an event handler.
//
// Port names: on Linux a bare name ("ttyUSB0", "ttyS0") opens /dev/<name>; a name
// containing '/' opens that path as it is (a pseudo-terminal slave such as /dev/pts/3).
// On Windows a bare "COMn" opens "\\.\COMn" (ports above COM9 need it); any other name
// is opened as it is.
//
// NOTE: public surface agreed with the window layer; the implementation may add members
// but must keep these.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/Exception.h"
#include "transport/serial/NotifyChannel.h"
#include "transport/serial/SerialDevice.h"

namespace talven {

class ECommsError : public Exception {
 public:
  using Exception::Exception;
};

enum class TDtrControl : std::uint8_t { DtrEnable, DtrDisable, DtrHandshake };
enum class TRtsControl : std::uint8_t { RtsEnable, RtsDisable, RtsHandshake, RtsTransmissionAvailable };
enum class TByteSize : std::uint8_t { _5, _6, _7, _8 };
enum class TParity : std::uint8_t { None, Odd, Even, Mark, Space };
enum class TStopBits : std::uint8_t { _1, _1_5, _2 };

class TComm;
// Buffer holds length bytes and then a zero byte; valid only during the call.
using TReceiveDataEvent = std::function<void(TComm& sender, const std::uint8_t* buffer, std::uint16_t length)>;
// The line error flags (kCe* in SerialDevice.h).
using TReceiveErrorEvent = std::function<void(TComm& sender, std::uint32_t errorFlags)>;
// 4: ring seen, 8: carrier changed; both may come together.
using TModemStateChangeEvent = std::function<void(TComm& sender, std::uint32_t modemEvent)>;
using TNotifyEvent = std::function<void(TComm& sender)>;
using TSendDataEmptyEvent = std::function<void(TComm& sender)>;

class TReadThread;
class TWriteThread;

class TComm {
 public:
  // With the platform's serial device.
  explicit TComm(NotifyChannel& channel);
  // With a device of the caller's choosing (a test double).
  TComm(NotifyChannel& channel, std::unique_ptr<SerialDevice> device);
  // And with the caller's way of making the workers' threads (a test double of a system
  // that cannot make one).
  TComm(NotifyChannel& channel, std::unique_ptr<SerialDevice> device,
        std::function<std::thread(std::function<void()>)> startThread);
  // Closes the port first, so the workers end before the component goes.
  ~TComm();
  TComm(const TComm&) = delete;
  TComm& operator=(const TComm&) = delete;

  // Stored only; used by the next OpenPort.
  const std::string& CommName() const;
  void SetCommName(const std::string& name);

  // Setting a property to the value it holds does nothing; another value while the port
  // is open re-applies the whole line state (timeouts: the whole timeout set) at once.
  std::uint32_t BaudRate() const;
  void SetBaudRate(std::uint32_t rate);
  bool ParityCheck() const { return parityCheck_; }
  void SetParityCheck(bool value);
  bool Outx_CtsFlow() const { return outxCtsFlow_; }
  void SetOutx_CtsFlow(bool value);
  bool Outx_DsrFlow() const { return outxDsrFlow_; }
  void SetOutx_DsrFlow(bool value);
  TDtrControl DtrControl() const { return dtrControl_; }
  void SetDtrControl(TDtrControl value);
  bool DsrSensitivity() const { return dsrSensitivity_; }
  void SetDsrSensitivity(bool value);
  bool TxContinueOnXoff() const { return txContinueOnXoff_; }
  void SetTxContinueOnXoff(bool value);
  bool Outx_XonXoffFlow() const { return outxXonXoffFlow_; }
  void SetOutx_XonXoffFlow(bool value);
  bool Inx_XonXoffFlow() const { return inxXonXoffFlow_; }
  void SetInx_XonXoffFlow(bool value);
  bool ReplaceWhenParityError() const { return replaceWhenParityError_; }
  void SetReplaceWhenParityError(bool value);
  bool IgnoreNullChar() const { return ignoreNullChar_; }
  void SetIgnoreNullChar(bool value);
  TRtsControl RtsControl() const { return rtsControl_; }
  void SetRtsControl(TRtsControl value);
  std::uint16_t XonLimit() const { return xonLimit_; }
  void SetXonLimit(std::uint16_t value);
  std::uint16_t XoffLimit() const { return xoffLimit_; }
  void SetXoffLimit(std::uint16_t value);
  TByteSize ByteSize() const { return byteSize_; }
  void SetByteSize(TByteSize value);
  // Stored only: applied with the next OpenPort or change of another line property.
  TParity Parity() const { return parity_; }
  void SetParity(TParity value);
  TStopBits StopBits() const { return stopBits_; }
  void SetStopBits(TStopBits value);
  std::uint8_t XonChar() const { return xonChar_; }
  void SetXonChar(std::uint8_t value);
  std::uint8_t XoffChar() const { return xoffChar_; }
  void SetXoffChar(std::uint8_t value);
  std::uint8_t ReplacedChar() const { return replacedChar_; }
  void SetReplacedChar(std::uint8_t value);

  // Milliseconds.
  std::uint32_t ReadIntervalTimeout() const { return timeouts_.ReadIntervalTimeout; }
  void SetReadIntervalTimeout(std::uint32_t value);
  std::uint32_t ReadTotalTimeoutMultiplier() const { return timeouts_.ReadTotalTimeoutMultiplier; }
  void SetReadTotalTimeoutMultiplier(std::uint32_t value);
  std::uint32_t ReadTotalTimeoutConstant() const { return timeouts_.ReadTotalTimeoutConstant; }
  void SetReadTotalTimeoutConstant(std::uint32_t value);
  std::uint32_t WriteTotalTimeoutMultiplier() const { return timeouts_.WriteTotalTimeoutMultiplier; }
  void SetWriteTotalTimeoutMultiplier(std::uint32_t value);
  std::uint32_t WriteTotalTimeoutConstant() const { return timeouts_.WriteTotalTimeoutConstant; }
  void SetWriteTotalTimeoutConstant(std::uint32_t value);

  // Opens CommName, configures it and starts both workers. On failure it throws
  // ECommsError and leaves nothing open (an already open port stays as it is).
  void OpenPort();
  // Stops both workers, dropping what is not yet transmitted, and closes the port.
  // Nothing when closed; never throws.
  void ClosePort();
  // Queues a copy of 1 to 65535 bytes; the caller may reuse its buffer at once. False
  // when closed, for length 0, or once the write thread has ended after a failure.
  bool WriteData(const void* buffer, std::uint16_t length);
  // True while nothing handed to WriteData still waits to be written.
  bool TransmitIdle() const;
  // Bytes written to the port since the last OpenPort, for a progress display; kept
  // after ClosePort until the next open. Any thread.
  std::uint64_t BytesWritten() const;

  TReceiveDataEvent OnReceiveData;
  TNotifyEvent OnRequestHangup;
  TReceiveErrorEvent OnReceiveError;
  TModemStateChangeEvent OnModemStateChange;
  TSendDataEmptyEvent OnSendDataEmpty;

 private:
  class TNotifier;

  bool PortOpen() const { return portOpen_; }
  template <typename T>
  void SetLineProperty(T& field, T value);
  void SetTimeout(std::uint32_t TCommTimeouts::*field, std::uint32_t value);
  void ApplyCommState();
  void ApplyCommTimeouts();
  void StopReadThread();
  void StopWriteThread();
  // Undoes a half-done OpenPort and throws.
  [[noreturn]] void FailOpen(const char* message);

  NotifyChannel& channel_;
  std::unique_ptr<SerialDevice> device_;
  std::function<std::thread(std::function<void()>)> startThread_;
  std::unique_ptr<TNotifier> notifier_;
  std::unique_ptr<TReadThread> readThread_;
  std::unique_ptr<TWriteThread> writeThread_;
  bool portOpen_ = false;
  std::atomic<bool> transmitIdle_{true};
  std::atomic<bool> removalReported_{false};
  std::atomic<std::uint64_t> bytesWritten_{0};

  std::string commName_ = "COM2";
  std::uint32_t baudRate_ = 9600;
  bool parityCheck_ = false;
  bool outxCtsFlow_ = false;
  bool outxDsrFlow_ = false;
  TDtrControl dtrControl_ = TDtrControl::DtrEnable;
  bool dsrSensitivity_ = false;
  bool txContinueOnXoff_ = true;
  bool outxXonXoffFlow_ = true;
  bool inxXonXoffFlow_ = true;
  bool replaceWhenParityError_ = false;
  bool ignoreNullChar_ = false;
  TRtsControl rtsControl_ = TRtsControl::RtsEnable;
  std::uint16_t xonLimit_ = 500;
  std::uint16_t xoffLimit_ = 500;
  TByteSize byteSize_ = TByteSize::_8;
  TParity parity_ = TParity::None;
  TStopBits stopBits_ = TStopBits::_1;
  std::uint8_t xonChar_ = 17;
  std::uint8_t xoffChar_ = 19;
  std::uint8_t replacedChar_ = 0;
  TCommTimeouts timeouts_{100, 0, 0, 0, 0};
};

}  // namespace talven
