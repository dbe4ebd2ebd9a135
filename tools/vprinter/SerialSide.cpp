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

std::optional<unsigned> TSerialSide::ForeignRate() const {
  const std::optional<unsigned> line = port_.LineRate();
  if (!line || *line == rate_) return std::nullopt;
  return line;
}

std::size_t TSerialSide::PacedRoom(TClock::time_point now, unsigned lineRate) const {
  if (!pace_) return SIZE_MAX;
  if (now < nextRead_) return 0;
  // What the line carries in 10 ms, at least a byte.
  return std::max<std::size_t>(1, lineRate / 1000);
}

void TSerialSide::Flush() {
  output_.Flush([this](const std::uint8_t* data, std::size_t size) -> std::optional<std::size_t> {
    return port_.Write(data, size);
  });
}

void TSerialSide::AddPollFds(std::vector<pollfd>& fds) {
  pollIndex_ = fds.size();
  short events = 0;
  if (channel_->Room() > 0 && (!pace_ || TClock::now() >= nextRead_)) events |= POLLIN;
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
      const unsigned lineRate = port_.LineRate().value_or(rate_);
      const std::size_t allowed = PacedRoom(TClock::now(), lineRate);
      const std::size_t n = port_.Read(buffer, std::min({room, sizeof buffer, allowed}));
      if (n == 0) break;
      // Stamped as read: a restart these bytes start lasts its full time from now.
      lastByte_ = TClock::now();
      if (pace_) {
        nextRead_ = std::max(nextRead_, lastByte_) +
                    std::chrono::duration_cast<TClock::duration>(std::chrono::microseconds(n * 10'000'000ull / lineRate));
      }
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
      if (allowed != SIZE_MAX) break;  // paced: the next bytes when the line has carried these
    }
  }
  // We hold a slave descriptor, so a hang-up cannot come from the tool under test.
  if (revents & (POLLERR | POLLHUP | POLLNVAL)) throw std::runtime_error("the pseudo-terminal failed");
}

int TSerialSide::PollTimeout(TClock::time_point now) const {
  if (pace_ && now < nextRead_) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextRead_ - now).count();
    return static_cast<int>(std::max<std::int64_t>(1, left));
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
