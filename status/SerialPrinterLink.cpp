#include "status/SerialPrinterLink.h"

#include <thread>

namespace talven {

namespace {

using namespace std::chrono_literals;

// The read thread delivers a chunk once the line has been quiet this long; the
// component's 100 ms would add a tenth of a second to every answer.
constexpr std::uint32_t kAnswerGapMs = 20;
// The write thread may not be ready for the first block at once after the open.
constexpr auto kWriteReadyWithin = 500ms;

}  // namespace

TSerialPrinterLink::TSerialPrinterLink(const std::string& path, std::uint32_t baudRate) : comm_(channel_) {
  comm_.OnReceiveData = [this](TComm&, const std::uint8_t* buffer, std::uint16_t length) {
    received_.insert(received_.end(), buffer, buffer + length);
  };
  comm_.OnRequestHangup = [this](TComm&) { hungUp_ = true; };
  comm_.SetCommName(path);
  comm_.SetBaudRate(baudRate);
  comm_.SetReadIntervalTimeout(kAnswerGapMs);
  comm_.OpenPort();
}

TSerialPrinterLink::~TSerialPrinterLink() { comm_.ClosePort(); }

void TSerialPrinterLink::DropInput() {
  channel_.DrainQueued();
  received_.clear();
}

bool TSerialPrinterLink::Send(std::span<const std::uint8_t> bytes) {
  if (hungUp_ || bytes.empty() || bytes.size() > 0xFFFF) return false;
  const auto until = std::chrono::steady_clock::now() + kWriteReadyWithin;
  while (!comm_.WriteData(bytes.data(), static_cast<std::uint16_t>(bytes.size()))) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TLinkRead TSerialPrinterLink::Receive(std::vector<std::uint8_t>& into, std::chrono::steady_clock::time_point deadline,
                                      const TStopCheck& stop) {
  if (stop && stop()) return TLinkRead::Stopped;
  const auto now = std::chrono::steady_clock::now();
  if (now >= deadline) return TLinkRead::TimedOut;
  const auto left = deadline > now ? std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) : 0ms;
  bool stopped = false;
  channel_.RunUntil(
      [&] {
        stopped = stop && stop();
        return stopped || hungUp_ || !received_.empty();
      },
      left);
  if (!received_.empty()) {
    into.insert(into.end(), received_.begin(), received_.end());
    received_.clear();
    return TLinkRead::Data;
  }
  if (stopped) return TLinkRead::Stopped;
  return hungUp_ ? TLinkRead::Closed : TLinkRead::TimedOut;
}

}  // namespace talven
