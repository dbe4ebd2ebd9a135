#include "tools/vprinter/SerialSide.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace talven::vprinter {

TSerialSide::TSerialSide(const TSerialInterface& options, std::chrono::milliseconds gap, unsigned rate, bool pace,
                         TPrinterUnit& unit, TPrinterLog& log, TPrinterChannel::TJobEnded jobEnded)
    : gap_(gap), rate_(rate), pace_(pace), unit_(unit), log_(log), port_(options.Link, rate) {
  channel_ = std::make_unique<TPrinterChannel>(
      options.Name, unit, log,
      [this, &log](const std::vector<std::uint8_t>& bytes) {
        // Sent at the printer's rate to a line set to another: garbage at the other end.
        const std::vector<std::uint8_t> sent = ForeignRate() ? std::vector<std::uint8_t>(bytes.size(), 0xFF) : bytes;
        if (!output_.Add(sent)) log.Note("vprinter: nobody reads the serial line; an answer was dropped");
        Flush();
      },
      std::move(jobEnded));
}

unsigned TSerialSide::LineRate() const {
  // A rate of 0 hangs the line up: no rate the line carries bytes at.
  const std::optional<unsigned> line = port_.LineRate();
  return line && *line > 0 ? *line : rate_;
}

std::optional<unsigned> TSerialSide::ForeignRate() const {
  const unsigned line = LineRate();
  if (line == rate_) return std::nullopt;
  return line;
}

// The line carries rate / 10 bytes a second from the stretch's start; a printer that was
// kept from reading catches up, as the bytes have waited in its receive buffer meanwhile.
std::size_t TSerialSide::PacedRoom(TClock::time_point now, unsigned lineRate) const {
  if (!pace_) return SIZE_MAX;
  if (!pacing_) return std::max<std::size_t>(1, lineRate / 1000);  // a stretch begins: 10 ms of bytes
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - paceStart_).count();
  const auto carried = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0)) * lineRate / 10'000'000u;
  return carried > pacedBytes_ ? static_cast<std::size_t>(carried - pacedBytes_) : 0;
}

void TSerialSide::Flush() {
  output_.Flush([this](const std::uint8_t* data, std::size_t size) -> std::optional<std::size_t> {
    return port_.Write(data, size);
  });
}

void TSerialSide::AddPollFds(std::vector<pollfd>& fds) {
  pollIndex_ = fds.size();
  short events = 0;
  if (channel_->Room() > 0 && PacedRoom(TClock::now(), LineRate()) > 0) events |= POLLIN;
  if (!output_.Empty()) events |= POLLOUT;
  // A negative descriptor is skipped by poll(): not reading must not wake it up.
  fds.push_back({events != 0 ? port_.MasterFd() : -1, events, 0});
}

void TSerialSide::HandlePoll(const std::vector<pollfd>& fds) {
  const short revents = fds[pollIndex_].revents;
  if (revents & POLLOUT) Flush();
  if (revents & POLLIN) {
    std::uint8_t buffer[TPrinterChannel::kReadChunk];
    // A slice at a time, as on the network side.
    const TClock::time_point sliceEnds = TClock::now() + TPrinterChannel::kReadSlice;
    while (const std::size_t room = channel_->Room()) {
      if (TClock::now() >= sliceEnds) break;
      const unsigned lineRate = LineRate();
      const TClock::time_point now = TClock::now();
      const std::size_t allowed = PacedRoom(now, lineRate);
      if (allowed == 0) break;
      const std::size_t asked = std::min({room, sizeof buffer, allowed});
      const std::size_t n = port_.Read(buffer, asked);
      if (n == 0) {
        pacing_ = false;  // the line has nothing more: the next bytes begin a stretch
        break;
      }
      if (pace_ && !pacing_) {
        // The first bytes of a stretch took the line 10 ms: the stretch began then.
        pacing_ = true;
        paceStart_ = now - std::chrono::milliseconds(10);
        pacedBytes_ = 0;
      }
      pacedBytes_ += n;
      if (n < asked) pacing_ = false;  // nothing more waits on the line
      // Stamped as read: a restart these bytes start lasts its full time from now.
      lastByte_ = TClock::now();
      const bool foreign = lineRate != rate_;
      if (foreign) std::fill(buffer, buffer + n, std::uint8_t{0xFF});
      channel_->Receive(buffer, n, lastByte_);
      if (foreign && reportedRate_ != lineRate) {
        reportedRate_ = lineRate;
        TDecodedLine line;
        line.Offset = channel_->Received() - n;
        line.Kind = "line";
        line.Text = "line at " + std::to_string(lineRate) + " baud, printer at " + std::to_string(rate_) +
                    ": each byte arrives as FF";
        log_.Lines(channel_->Interface(), channel_->Job(), {line});
      }
    }
  }
  // We hold a slave descriptor, so a hang-up cannot come from the tool under test.
  if (revents & (POLLERR | POLLHUP | POLLNVAL)) throw std::runtime_error("the pseudo-terminal failed");
}

int TSerialSide::PollTimeout(TClock::time_point now) const {
  const unsigned lineRate = LineRate();
  if (pacing_ && channel_->Room() > 0 && PacedRoom(now, lineRate) == 0) {
    // When the line has carried the next byte.
    const auto next = paceStart_ + std::chrono::microseconds((pacedBytes_ + 1) * 10'000'000u / lineRate);
    return static_cast<int>(std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::milliseconds>(next - now).count()));
  }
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
  reportedRate_.reset();
  port_.ReleaseExclusiveUse();
}

void TSerialSide::PowerOff(TClock::time_point now) {
  channel_->PowerOff(now);
  port_.ReleaseExclusiveUse();
}

}  // namespace talven::vprinter
