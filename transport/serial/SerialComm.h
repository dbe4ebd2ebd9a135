// TComm: the serial port component. Opens one named port, configures the line from its
// properties, runs a read thread and a write thread while open, and turns the workers'
// notifications into events that run on the owner's thread.
//
// Thread contract: construction, destruction, setters, OpenPort, ClosePort and WriteData
// belong to the owner's thread. Events run on the owner's thread, from its event loop,
// through the NotifyChannel given at construction. TransmitIdle may be read from any
// thread.
//
// NOTE: public surface agreed with the window layer; the implementation may add members
// but must keep these.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/Exception.h"
#include "transport/serial/NotifyChannel.h"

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
using TReceiveDataEvent = std::function<void(TComm& sender, const std::uint8_t* buffer, std::uint16_t length)>;
using TReceiveErrorEvent = std::function<void(TComm& sender, std::uint32_t errorFlags)>;
using TModemStateChangeEvent = std::function<void(TComm& sender, std::uint32_t modemEvent)>;
using TNotifyEvent = std::function<void(TComm& sender)>;
using TSendDataEmptyEvent = std::function<void(TComm& sender)>;

class TComm {
 public:
  explicit TComm(NotifyChannel& channel);
  ~TComm();
  TComm(const TComm&) = delete;
  TComm& operator=(const TComm&) = delete;

  // A bare name ("ttyUSB0") opens /dev/<name>; a name with a '/' opens that path.
  const std::string& CommName() const;
  void SetCommName(const std::string& name);
  std::uint32_t BaudRate() const;
  void SetBaudRate(std::uint32_t rate);

  void OpenPort();   // throws ECommsError
  void ClosePort();  // never throws
  bool WriteData(const void* buffer, std::uint16_t length);
  bool TransmitIdle() const;

  TReceiveDataEvent OnReceiveData;
  TNotifyEvent OnRequestHangup;
  TReceiveErrorEvent OnReceiveError;
  TModemStateChangeEvent OnModemStateChange;
  TSendDataEmptyEvent OnSendDataEmpty;
};

}  // namespace talven
