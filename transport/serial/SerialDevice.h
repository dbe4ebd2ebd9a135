// The serial port seam: one port, opened exclusively, with its line state, timeouts and
// purges, and the waits that the read and write threads sleep in. One implementation per
// platform, chosen by the build; tests add a scripted double.
//
// Thread contract: Open, SetupBuffers, Close, CreateEvents and CloseEvents run on the
// owner's thread while no worker runs. While the port is open the owner may call
// GetLineState, SetLineState, GetTimeouts, SetTimeouts, Purge, SetStop and
// SignalWriteRequest at any time; the read thread alone calls WatchLineEvents, WaitRead,
// Read, TakeLineEvent and ClearLineErrors; the write thread alone calls WaitWriteRequest
// and Write. StopSignalled may be called from any thread. Every blocking call also wakes
// on the stop event and then returns TIoStatus::Stopped (or TReadReady::Stop); the stop
// event stays set until CloseEvents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace talven {

// Flag word of the line state, bit for bit as the Win32 DCB lays it out.
inline constexpr std::uint32_t kDcbBinary = 0x0001;
inline constexpr std::uint32_t kDcbParity = 0x0002;
inline constexpr std::uint32_t kDcbOutxCtsFlow = 0x0004;
inline constexpr std::uint32_t kDcbOutxDsrFlow = 0x0008;
inline constexpr std::uint32_t kDcbDtrControlEnable = 0x0010;
inline constexpr std::uint32_t kDcbDtrControlHandshake = 0x0020;
inline constexpr std::uint32_t kDcbDtrControlMask = 0x0030;
inline constexpr std::uint32_t kDcbDsrSensitivity = 0x0040;
inline constexpr std::uint32_t kDcbTxContinueOnXoff = 0x0080;
inline constexpr std::uint32_t kDcbOutX = 0x0100;
inline constexpr std::uint32_t kDcbInX = 0x0200;
inline constexpr std::uint32_t kDcbErrorChar = 0x0400;
inline constexpr std::uint32_t kDcbNull = 0x0800;
inline constexpr std::uint32_t kDcbRtsControlEnable = 0x1000;
inline constexpr std::uint32_t kDcbRtsControlHandshake = 0x2000;
inline constexpr std::uint32_t kDcbRtsControlToggle = 0x3000;
inline constexpr std::uint32_t kDcbRtsControlMask = 0x3000;
inline constexpr std::uint32_t kDcbAbortOnError = 0x4000;

// Parity and StopBits carry the Win32 numbering: NOPARITY 0 .. SPACEPARITY 4,
// ONESTOPBIT 0, ONE5STOPBITS 1, TWOSTOPBITS 2.
struct TLineState {
  std::uint32_t BaudRate = 9600;
  std::uint32_t Flags = kDcbBinary;
  std::uint16_t XonLim = 0;
  std::uint16_t XoffLim = 0;
  std::uint8_t ByteSize = 8;
  std::uint8_t Parity = 0;
  std::uint8_t StopBits = 0;
  std::uint8_t XonChar = 17;
  std::uint8_t XoffChar = 19;
  std::uint8_t ErrorChar = 0;
  std::uint8_t EofChar = 0;
  std::uint8_t EvtChar = 0;
  bool operator==(const TLineState&) const = default;
};

// Milliseconds, with the Win32 COMMTIMEOUTS meaning: a read ends when more than
// ReadIntervalTimeout passes between two bytes (0: no gap limit; kMaxTimeout with both
// totals 0: return at once with what is there), or when Multiplier * requested + Constant
// has passed (both 0: no total limit). Writes likewise with their two totals.
struct TCommTimeouts {
  std::uint32_t ReadIntervalTimeout = 0;
  std::uint32_t ReadTotalTimeoutMultiplier = 0;
  std::uint32_t ReadTotalTimeoutConstant = 0;
  std::uint32_t WriteTotalTimeoutMultiplier = 0;
  std::uint32_t WriteTotalTimeoutConstant = 0;
  bool operator==(const TCommTimeouts&) const = default;
};
inline constexpr std::uint32_t kMaxTimeout = 0xFFFFFFFF;

inline constexpr std::uint32_t kPurgeTxAbort = 0x01;
inline constexpr std::uint32_t kPurgeRxAbort = 0x02;
inline constexpr std::uint32_t kPurgeTxClear = 0x04;
inline constexpr std::uint32_t kPurgeRxClear = 0x08;

// Line events the read thread watches.
inline constexpr std::uint32_t kEvRlsd = 0x0020;
inline constexpr std::uint32_t kEvErr = 0x0080;
inline constexpr std::uint32_t kEvRing = 0x0100;

// Line error flags as ClearCommError reports them.
inline constexpr std::uint32_t kCeRxOver = 0x0001;
inline constexpr std::uint32_t kCeOverrun = 0x0002;
inline constexpr std::uint32_t kCeRxParity = 0x0004;
inline constexpr std::uint32_t kCeFrame = 0x0008;
inline constexpr std::uint32_t kCeBreak = 0x0010;

enum class TOpenResult : std::uint8_t {
  Opened,
  OpenFailed,      // missing, held by another program, no access
  NotACommHandle,  // opened something that is not a serial device; already closed again
};

enum class TIoStatus : std::uint8_t {
  Ok,
  Stopped,        // the stop event was set; the operation was abandoned
  InvalidHandle,  // the port is going away under the caller
  Removed,        // the device is gone (unplugged, pty peer closed)
  Failed,         // any other OS failure
};

// What woke WaitRead; when several are ready, the first in this order.
enum class TReadReady : std::uint8_t { Stop, LineEvent, Data };

class SerialDevice {
 public:
  virtual ~SerialDevice() = default;

  // A bare name ("ttyUSB0", "COM3") is looked up where the platform keeps its ports;
  // anything else is a path. On failure nothing is left open.
  virtual TOpenResult Open(const std::string& name) = 0;
  // Recommended driver queue sizes; false when the driver refuses them.
  virtual bool SetupBuffers(std::uint32_t inQueue, std::uint32_t outQueue) = 0;
  virtual void Close() = 0;

  virtual TLineState GetLineState() = 0;
  // Settings the driver refuses are dropped silently: the component never reports them.
  virtual void SetLineState(const TLineState& state) = 0;
  virtual TCommTimeouts GetTimeouts() = 0;
  virtual void SetTimeouts(const TCommTimeouts& timeouts) = 0;
  // kPurge* flags: the clear flags drop what the driver holds in that direction.
  virtual void Purge(std::uint32_t flags) = 0;

  // The stop event and the write-request event; false when they cannot be made.
  virtual bool CreateEvents() = 0;
  virtual void CloseEvents() = 0;
  virtual void SetStop() = 0;
  virtual bool StopSignalled() = 0;
  // Wakes WaitWriteRequest; a signal given while nobody waits is kept for the next wait.
  virtual void SignalWriteRequest() = 0;

  // Read thread. WatchLineEvents is false only on a real failure: a driver that cannot
  // report line events is simply never woken for one.
  virtual bool WatchLineEvents(std::uint32_t mask) = 0;
  virtual TIoStatus WaitRead(TReadReady& ready) = 0;
  // Takes up to `capacity` bytes under the current timeouts; count may be 0.
  virtual TIoStatus Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count) = 0;
  // The kEv* bits of the line event that woke WaitRead.
  virtual TIoStatus TakeLineEvent(std::uint32_t& mask) = 0;
  // The kCe* flags gathered since the last call; clears them.
  virtual TIoStatus ClearLineErrors(std::uint32_t& errors) = 0;

  // Write thread. Write returns Ok once `written` bytes have left the driver: all of
  // them, or fewer when a write timeout ended it early.
  virtual TIoStatus WaitWriteRequest() = 0;
  virtual TIoStatus Write(const std::uint8_t* data, std::size_t count, std::size_t& written) = 0;

  // Bytes the driver has taken from Write since Open, counted while a long write is
  // under way, for a progress display; any thread. None: the device counts only whole
  // writes, and the write thread's count of them stands in.
  virtual std::optional<std::uint64_t> BytesTaken() const { return std::nullopt; }
};

// The platform's device.
std::unique_ptr<SerialDevice> MakeSerialDevice();

}  // namespace talven
