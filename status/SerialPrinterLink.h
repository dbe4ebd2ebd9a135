// A printer link over a serial port, through the station's serial component: TComm opens
// the port (exclusively, purging what the driver held), its write thread sends the
// questions and its read thread's data events bring the answers. The component and the
// channel its events run through belong to this link, so a reading can run on a thread
// of its own, away from the window's port.
//
// Thread contract: made, used and destroyed on one thread, which runs the component's
// events while Receive waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "status/PrinterLink.h"
#include "transport/serial/QueueNotifyChannel.h"
#include "transport/serial/SerialComm.h"

namespace talven {

class TSerialPrinterLink final : public TPrinterLink {
 public:
  // Opens `path` at `baudRate`; throws ECommsError as OpenPort does.
  TSerialPrinterLink(const std::string& path, std::uint32_t baudRate);
  ~TSerialPrinterLink() override;

  void DropInput() override;
  bool Send(std::span<const std::uint8_t> bytes) override;
  TLinkRead Receive(std::vector<std::uint8_t>& into, std::chrono::steady_clock::time_point deadline,
                    const TStopCheck& stop) override;

 private:
  // Declared first: it outlives the component that posts to it.
  TQueueNotifyChannel channel_;
  TComm comm_;
  std::vector<std::uint8_t> received_;
  bool hungUp_ = false;
};

}  // namespace talven
