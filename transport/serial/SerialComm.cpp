#include "transport/serial/SerialComm.h"

#include <cstring>
#include <new>
#include <system_error>

#include "transport/serial/WorkerThreads.h"

namespace talven {
namespace {

// Recommended driver queues, each direction.
constexpr std::uint32_t kDriverQueueSize = 4096;

}  // namespace

// Turns the workers' posts into work for the owner's thread. The work holds only a weak
// reference to the component, so work that runs after the component is gone does
// nothing; the reference is checked and used on the owner's thread, which is also the
// only thread that destroys the component.
class TComm::TNotifier final : public TCommNotifier {
 public:
  TNotifier(NotifyChannel& channel, TComm& comm) : channel_(channel), self_(std::make_shared<TComm*>(&comm)) {}

  bool PostReceiveData(std::shared_ptr<const TDataBlock> block) override {
    return channel_.Post([target = Target(), block = std::move(block)] {
      if (TComm* c = Lock(target); c != nullptr && c->OnReceiveData) {
        c->OnReceiveData(*c, block->data(), static_cast<std::uint16_t>(block->size() - 1));
      }
    });
  }
  bool PostReceiveError(std::uint32_t errorFlags) override {
    return channel_.Post([target = Target(), errorFlags] {
      if (TComm* c = Lock(target); c != nullptr && c->OnReceiveError) c->OnReceiveError(*c, errorFlags);
    });
  }
  bool PostModemStateChange(std::uint32_t modemEvent) override {
    return channel_.Post([target = Target(), modemEvent] {
      if (TComm* c = Lock(target); c != nullptr && c->OnModemStateChange) c->OnModemStateChange(*c, modemEvent);
    });
  }
  bool PostRequestHangup() override {
    return channel_.Post([target = Target()] {
      if (TComm* c = Lock(target); c != nullptr && c->OnRequestHangup) c->OnRequestHangup(*c);
    });
  }
  bool PostSendDataEmpty() override {
    return channel_.Post([target = Target()] {
      if (TComm* c = Lock(target); c != nullptr && c->OnSendDataEmpty) c->OnSendDataEmpty(*c);
    });
  }

 private:
  std::weak_ptr<TComm*> Target() const { return self_; }
  static TComm* Lock(const std::weak_ptr<TComm*>& target) {
    const auto self = target.lock();
    return self ? *self : nullptr;
  }

  NotifyChannel& channel_;
  std::shared_ptr<TComm*> self_;
};

TComm::TComm(NotifyChannel& channel) : TComm(channel, MakeSerialDevice()) {}

TComm::TComm(NotifyChannel& channel, std::unique_ptr<SerialDevice> device)
    : TComm(channel, std::move(device), DefaultThreadStarter()) {}

TComm::TComm(NotifyChannel& channel, std::unique_ptr<SerialDevice> device,
             std::function<std::thread(std::function<void()>)> startThread)
    : channel_(channel),
      device_(std::move(device)),
      startThread_(std::move(startThread)),
      notifier_(std::make_unique<TNotifier>(channel, *this)) {}

TComm::~TComm() { ClosePort(); }

const std::string& TComm::CommName() const { return commName_; }
void TComm::SetCommName(const std::string& name) { commName_ = name; }
std::uint32_t TComm::BaudRate() const { return baudRate_; }
void TComm::SetBaudRate(std::uint32_t rate) { SetLineProperty(baudRate_, rate); }
void TComm::SetParityCheck(bool value) { SetLineProperty(parityCheck_, value); }
void TComm::SetOutx_CtsFlow(bool value) { SetLineProperty(outxCtsFlow_, value); }
void TComm::SetOutx_DsrFlow(bool value) { SetLineProperty(outxDsrFlow_, value); }
void TComm::SetDtrControl(TDtrControl value) { SetLineProperty(dtrControl_, value); }
void TComm::SetDsrSensitivity(bool value) { SetLineProperty(dsrSensitivity_, value); }
void TComm::SetTxContinueOnXoff(bool value) { SetLineProperty(txContinueOnXoff_, value); }
void TComm::SetOutx_XonXoffFlow(bool value) { SetLineProperty(outxXonXoffFlow_, value); }
void TComm::SetInx_XonXoffFlow(bool value) { SetLineProperty(inxXonXoffFlow_, value); }
void TComm::SetReplaceWhenParityError(bool value) { SetLineProperty(replaceWhenParityError_, value); }
void TComm::SetIgnoreNullChar(bool value) { SetLineProperty(ignoreNullChar_, value); }
void TComm::SetRtsControl(TRtsControl value) { SetLineProperty(rtsControl_, value); }
void TComm::SetXonLimit(std::uint16_t value) { SetLineProperty(xonLimit_, value); }
void TComm::SetXoffLimit(std::uint16_t value) { SetLineProperty(xoffLimit_, value); }
void TComm::SetByteSize(TByteSize value) { SetLineProperty(byteSize_, value); }
void TComm::SetParity(TParity value) { parity_ = value; }
void TComm::SetStopBits(TStopBits value) { SetLineProperty(stopBits_, value); }
void TComm::SetXonChar(std::uint8_t value) { SetLineProperty(xonChar_, value); }
void TComm::SetXoffChar(std::uint8_t value) { SetLineProperty(xoffChar_, value); }
void TComm::SetReplacedChar(std::uint8_t value) { SetLineProperty(replacedChar_, value); }

void TComm::SetReadIntervalTimeout(std::uint32_t value) { SetTimeout(&TCommTimeouts::ReadIntervalTimeout, value); }
void TComm::SetReadTotalTimeoutMultiplier(std::uint32_t value) {
  SetTimeout(&TCommTimeouts::ReadTotalTimeoutMultiplier, value);
}
void TComm::SetReadTotalTimeoutConstant(std::uint32_t value) {
  SetTimeout(&TCommTimeouts::ReadTotalTimeoutConstant, value);
}
void TComm::SetWriteTotalTimeoutMultiplier(std::uint32_t value) {
  SetTimeout(&TCommTimeouts::WriteTotalTimeoutMultiplier, value);
}
void TComm::SetWriteTotalTimeoutConstant(std::uint32_t value) {
  SetTimeout(&TCommTimeouts::WriteTotalTimeoutConstant, value);
}

template <typename T>
void TComm::SetLineProperty(T& field, T value) {
  if (field == value) return;
  field = value;
  if (PortOpen()) ApplyCommState();
}

void TComm::SetTimeout(std::uint32_t TCommTimeouts::*field, std::uint32_t value) {
  if (timeouts_.*field == value) return;
  timeouts_.*field = value;
  if (PortOpen()) ApplyCommTimeouts();
}

void TComm::ApplyCommState() {
  // Fields the component does not own (EofChar, EvtChar) keep what the driver holds.
  TLineState s = device_->GetLineState();
  s.BaudRate = baudRate_;

  std::uint32_t flags = kDcbBinary;
  if (parityCheck_) flags |= kDcbParity;
  if (outxCtsFlow_) flags |= kDcbOutxCtsFlow;
  if (outxDsrFlow_) flags |= kDcbOutxDsrFlow;
  switch (dtrControl_) {
    case TDtrControl::DtrEnable: flags |= kDcbDtrControlEnable; break;
    case TDtrControl::DtrDisable: break;
    case TDtrControl::DtrHandshake: flags |= kDcbDtrControlHandshake; break;
  }
  if (dsrSensitivity_) flags |= kDcbDsrSensitivity;
  if (txContinueOnXoff_) flags |= kDcbTxContinueOnXoff;
  if (outxXonXoffFlow_) flags |= kDcbOutX;
  if (inxXonXoffFlow_) flags |= kDcbInX;
  if (replaceWhenParityError_) flags |= kDcbErrorChar;
  if (ignoreNullChar_) flags |= kDcbNull;
  switch (rtsControl_) {
    case TRtsControl::RtsEnable: flags |= kDcbRtsControlEnable; break;
    case TRtsControl::RtsDisable: break;
    case TRtsControl::RtsHandshake: flags |= kDcbRtsControlHandshake; break;
    case TRtsControl::RtsTransmissionAvailable: flags |= kDcbRtsControlToggle; break;
  }
  s.Flags = flags;

  s.XonLim = xonLimit_;
  s.XoffLim = xoffLimit_;
  s.ByteSize = static_cast<std::uint8_t>(static_cast<unsigned>(byteSize_) + 5);
  s.Parity = static_cast<std::uint8_t>(parity_);
  s.StopBits = static_cast<std::uint8_t>(stopBits_);
  s.XonChar = xonChar_;
  s.XoffChar = xoffChar_;
  s.ErrorChar = replacedChar_;
  device_->SetLineState(s);
}

void TComm::ApplyCommTimeouts() {
  // All five fields are the component's, so nothing of the driver's values is kept.
  device_->SetTimeouts(timeouts_);
}

void TComm::FailOpen(const char* message) {
  device_->CloseEvents();
  device_->Close();
  portOpen_ = false;
  throw ECommsError(message);
}

void TComm::OpenPort() {
  if (PortOpen()) throw ECommsError("This serial port already opened");
  switch (device_->Open(commName_)) {
    case TOpenResult::Opened: break;
    case TOpenResult::OpenFailed: throw ECommsError("Error opening serial port");
    case TOpenResult::NotACommHandle: throw ECommsError("File handle is not a comm handle ");
  }
  if (!device_->SetupBuffers(kDriverQueueSize, kDriverQueueSize)) {
    device_->Close();
    throw ECommsError("Cannot setup comm buffer");
  }
  portOpen_ = true;
  device_->Purge(kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear);
  transmitIdle_ = true;
  ApplyCommTimeouts();
  ApplyCommState();
  if (!device_->CreateEvents()) FailOpen("Unable to create event");

  removalReported_ = false;
  bytesWritten_ = 0;
  const TWorkerLink link{*device_, *notifier_, removalReported_, bytesWritten_};
  try {
    readThread_ = std::make_unique<TReadThread>(link);
  } catch (const std::bad_alloc&) {
    FailOpen("Unable to create read thread");
  }
  try {
    writeThread_ = std::make_unique<TWriteThread>(link, transmitIdle_);
  } catch (const std::bad_alloc&) {
    readThread_.reset();
    FailOpen("Unable to create write thread");
  }
  try {
    readThread_->Start(startThread_);
  } catch (const std::system_error&) {
    readThread_.reset();
    writeThread_.reset();
    FailOpen("Unable to create read thread");
  }
  try {
    writeThread_->Start(startThread_);
  } catch (const std::system_error&) {
    StopReadThread();
    writeThread_.reset();
    FailOpen("Unable to create write thread");
  }
}

void TComm::ClosePort() {
  if (!PortOpen()) return;
  StopReadThread();
  StopWriteThread();
  device_->CloseEvents();
  device_->Close();
  portOpen_ = false;
}

void TComm::StopReadThread() {
  if (!readThread_) return;
  device_->SetStop();
  device_->Purge(kPurgeRxAbort | kPurgeRxClear);
  readThread_->Join();
  readThread_.reset();
}

void TComm::StopWriteThread() {
  if (!writeThread_) return;
  device_->SetStop();
  device_->Purge(kPurgeTxAbort | kPurgeTxClear);
  transmitIdle_ = true;
  writeThread_->Join();
  writeThread_.reset();
}

bool TComm::WriteData(const void* buffer, std::uint16_t length) {
  if (!writeThread_ || length == 0 || buffer == nullptr) return false;
  TDataBlock block;
  try {
    block.assign(std::size_t{length} + 1, std::uint8_t{0});
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::memcpy(block.data(), buffer, length);
  return writeThread_->Post(std::move(block));
}

bool TComm::TransmitIdle() const { return transmitIdle_; }

std::uint64_t TComm::BytesWritten() const {
  if (const std::optional<std::uint64_t> taken = device_->BytesTaken()) return *taken;
  return bytesWritten_;
}

}  // namespace talven
