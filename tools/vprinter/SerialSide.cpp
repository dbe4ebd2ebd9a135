#include "tools/vprinter/SerialSide.h"

#include <algorithm>
#include <stdexcept>

namespace talven::vprinter {

TSerialSide::TSerialSide(const TSerialInterface& options, std::chrono::milliseconds gap,
                         TPrinterUnit& unit, TPrinterLog& log, TPrinterChannel::TJobEnded jobEnded)
    : gap_(gap), unit_(unit), port_(options.Link) {
  channel_ = std::make_unique<TPrinterChannel>(
      options.Name, unit, log,
      [this, &log](const std::vector<std::uint8_t>& bytes) {
        if (!output_.Add(bytes)) log.Note("vprinter: nobody reads the serial line; an answer was dropped");
        Flush();
      },
      std::move(jobEnded));
}

void TSerialSide::Flush() {
  output_.Flush([this](const std::uint8_t* data, std::size_t size) -> std::optional<std::size_t> {
    return port_.Write(data, size);
  });
}

void TSerialSide::AddPollFds(std::vector<pollfd>& fds) {
  pollIndex_ = fds.size();
  short events = 0;
  if (channel_->Room() > 0) events |= POLLIN;
  if (!output_.Empty()) events |= POLLOUT;
  // A negative descriptor is skipped by poll(): not reading must not wake it up.
  fds.push_back({events != 0 ? port_.MasterFd() : -1, events, 0});
}

void TSerialSide::HandlePoll(const std::vector<pollfd>& fds) {
  const short revents = fds[pollIndex_].revents;
  if (revents & POLLOUT) Flush();
  if (revents & POLLIN) {
    std::uint8_t buffer[4096];
    while (const std::size_t room = channel_->Room()) {
      const std::size_t n = port_.Read(buffer, std::min(room, sizeof buffer));
      if (n == 0) break;
      // Stamped as read: a restart these bytes start lasts its full time from now.
      lastByte_ = TClock::now();
      channel_->Receive(buffer, n, lastByte_);
    }
  }
  // We hold a slave descriptor, so a hang-up cannot come from the tool under test.
  if (revents & (POLLERR | POLLHUP | POLLNVAL)) throw std::runtime_error("the pseudo-terminal failed");
}

int TSerialSide::PollTimeout(TClock::time_point now) const {
  if (!channel_->JobOpen() || !channel_->Idle()) return -1;
  if (channel_->InputEnded()) return 0;
  if (!unit_.TakesPrintData() || channel_->Room() == 0) return -1;
  const auto left = lastByte_ + gap_ - now;
  return static_cast<int>(std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
}

void TSerialSide::EndJobAfterGap(TClock::time_point now) {
  TPrinterChannel& channel = *channel_;
  if (!channel.JobOpen()) return;
  if (!channel.InputEnded()) {
    // A host that the printer keeps waiting is not silent: the gap starts once the
    // printer reads and prints again.
    if (!unit_.TakesPrintData() || !channel.Idle() || channel.Room() == 0) {
      held_ = true;
      return;
    }
    if (held_) {
      held_ = false;
      lastByte_ = now;
    }
    if (now < lastByte_ + gap_) return;
    channel.EndOfInput(now);
  }
  if (!channel.Idle()) return;
  channel.EndJob();
  port_.ReleaseExclusiveUse();
}

void TSerialSide::PowerOff(TClock::time_point now) {
  channel_->PowerOff(now);
  port_.ReleaseExclusiveUse();
}

}  // namespace talven::vprinter
