#include "tools/vprinter/PrinterChannel.h"

#include <algorithm>
#include <optional>

#include "tools/vprinter/printer/FaultyAnswer.h"
#include "tools/vprinter/printer/FirmwareVersion.h"
#include "tools/vprinter/printer/PrinterIdentity.h"

namespace talven::vprinter {

namespace {

const char* const kArrow = " \xE2\x86\x92 ";  // " → "

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// "0x12" for one byte, "10 00 0F 00" for more.
std::string AnswerHex(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() == 1) return "0x" + HexBytes(bytes.data(), 1);
  return HexBytes(bytes.data(), bytes.size());
}

}  // namespace

TPrinterChannel::TPrinterChannel(std::string interface, TPrinterUnit& unit, TPrinterLog& log,
                                 TSend send, TJobEnded jobEnded)
    : interface_(std::move(interface)),
      unit_(unit),
      log_(log),
      send_(std::move(send)),
      jobEnded_(std::move(jobEnded)) {
  ResetDecoder();
}

void TPrinterChannel::ResetDecoder() {
  decoder_ = TPrinterDecoder();
  decoder_.OnValidFirmware([this](std::size_t offset, const std::uint8_t* file, std::size_t size) {
    firmwareVersions_.emplace_back(offset, FirmwareVersionOf(file, size));
  });
}

bool TPrinterChannel::IsRealTimeQuestion(const TDecodedLine& line) {
  return line.Kind == "status" && line.Raw.size() == 3 && line.Raw[0] == 0x10;
}

void TPrinterChannel::BeginJob() {
  job_ = log_.BeginJob();
  jobOpen_ = true;
  inputEnded_ = false;
}

std::size_t TPrinterChannel::Held() const {
  const std::size_t unprocessed = received_ - processed_;
  return unprocessed - std::min(unprocessed, realTimeBytes_);
}

std::size_t TPrinterChannel::Room() const {
  if (inputEnded_ || unit_.Restarting()) return 0;
  const std::size_t held = Held();
  return held >= kReceiveBuffer ? 0 : kReceiveBuffer - held;
}

void TPrinterChannel::Receive(const std::uint8_t* data, std::size_t n, TClock::time_point now) {
  if (n == 0) return;
  if (!jobOpen_) BeginJob();
  bytes_.insert(bytes_.end(), data, data + n);
  received_ += n;
  Take(decoder_.Feed(data, n), now);
}

void TPrinterChannel::EndOfInput(TClock::time_point now) {
  if (inputEnded_) return;
  inputEnded_ = true;
  Take(decoder_.Finish(), now);
}

void TPrinterChannel::Take(std::vector<TDecodedLine> lines, TClock::time_point now) {
  for (TDecodedLine& line : lines) {
    if (IsRealTimeQuestion(line)) {
      Run(now);  // what came before it goes first while the printer takes data
      if (!unit_.Restarting()) {
        AnswerRealTime(line);
        realTimeBytes_ += line.Raw.size();
        continue;
      }
    }
    queue_.push_back(std::move(line));
    if (!unit_.TakesPrintData() && !holdReported_) {
      holdReported_ = true;
      log_.Note("[" + interface_ + " #" + std::to_string(job_) + "] holding print data: the printer is " +
                (unit_.Restarting() ? "restarting" : ConditionName(unit_.State().Condition)));
    }
  }
  Run(now);
}

void TPrinterChannel::Run(TClock::time_point now) {
  while (!queue_.empty() && unit_.TakesPrintData()) {
    const TDecodedLine line = std::move(queue_.front());
    queue_.pop_front();
    Execute(line, now);
  }
  UpdateProcessed();
}

void TPrinterChannel::UpdateProcessed() {
  if (!queue_.empty()) {
    processed_ = std::max(processed_, queue_.front().Offset);
    return;
  }
  holdReported_ = false;
  if (unit_.TakesPrintData()) {
    processed_ = received_;
    realTimeBytes_ = 0;
  }
}

void TPrinterChannel::Execute(const TDecodedLine& line, TClock::time_point now) {
  if (IsRealTimeQuestion(line)) return AnswerRealTime(line);
  if (line.Kind == "status") return AnswerTransmittedStatus(line);
  if (line.Kind == "identity") return AnswerPrinterId(line);
  if (line.Kind == "auto-status") return SetAutomaticStatus(line);
  log_.Lines(interface_, job_, {line});
  auto silence = [&] { return " (silent for " + std::to_string(unit_.RestartTime().count()) + " ms)"; };
  if (line.Kind == "restart") {
    unit_.BeginRestart(now, std::nullopt);
    log_.Note("vprinter: restarting" + silence());
  } else if (line.Kind == "firmware") {
    // Only a file that passed the checks is written and restarts the printer.
    const auto version = std::find_if(firmwareVersions_.begin(), firmwareVersions_.end(),
                                      [&](const auto& entry) { return entry.first == line.Offset; });
    if (version != firmwareVersions_.end()) {
      log_.Note("vprinter: firmware " + version->second + " written; restarting" + silence());
      unit_.BeginRestart(now, version->second);
      firmwareVersions_.erase(firmwareVersions_.begin(), version + 1);
    }
  }
}

void TPrinterChannel::Reply(TDecodedLine line, std::vector<std::uint8_t> answer, bool identityBlock,
                            const std::string& description) {
  const TFault fault = unit_.Fault();
  const std::optional<std::vector<std::uint8_t>> out = ApplyFault(fault, std::move(answer), identityBlock);
  line.Text += kArrow;
  if (!out) {
    line.Text += "no answer (fault silent)";
  } else if (fault == TFault::Garbled) {
    line.Text += AnswerHex(*out) + " (fault garbled)";
  } else if (fault == TFault::PartialId && identityBlock) {
    line.Text += description + " without its terminating 00 (fault partial-id)";
  } else {
    line.Text += description;
  }
  // Logged first: whoever has the answer finds it in the log.
  log_.Answered(interface_, LogJob(), line, out ? *out : std::vector<std::uint8_t>{});
  if (out) send_(*out);
}

void TPrinterChannel::AnswerRealTime(const TDecodedLine& line) {
  const int n = line.Raw[2];
  const std::uint8_t status = RealTimeStatus(unit_.State(), n);
  Reply(line, {status}, false, DescribeRealTimeStatus(n, status));
}

void TPrinterChannel::AnswerTransmittedStatus(const TDecodedLine& line) {
  const std::uint8_t n = line.Raw[2];
  const auto status = TransmittedStatus(unit_.State(), n);
  if (!status) {
    TDecodedLine ignored = line;
    ignored.Text += std::string(kArrow) + "ignored";
    log_.Answered(interface_, LogJob(), ignored, {});
    return;
  }
  Reply(line, {*status}, false, DescribeTransmittedStatus(n, *status));
}

void TPrinterChannel::AnswerPrinterId(const TDecodedLine& line) {
  const std::uint8_t n = line.Raw[2];
  auto answer = PrinterIdAnswer(unit_.Identity(), n);
  if (!answer) {
    TDecodedLine ignored = line;
    ignored.Text += std::string(kArrow) + "ignored";
    log_.Answered(interface_, LogJob(), ignored, {});
    return;
  }
  const bool block = IsPrinterIdBlock(n);
  const std::string description =
      block ? Quoted(std::string(answer->begin() + 1, answer->end() - 1))
            : AnswerHex(*answer);
  Reply(line, std::move(*answer), block, description);
}

bool TPrinterChannel::AutomaticStatusOn() const {
  return automaticEnable_ != 0 && automaticSince_ == unit_.Restarts();
}

void TPrinterChannel::SetAutomaticStatus(const TDecodedLine& line) {
  automaticEnable_ = line.Raw[2] & 0x0F;
  automaticSince_ = unit_.Restarts();
  if (automaticEnable_ == 0) {
    log_.Lines(interface_, job_, {line});
    return;
  }
  lastAutomatic_ = AutomaticStatus(unit_.State());
  Reply(line, {lastAutomatic_.begin(), lastAutomatic_.end()}, false,
        DescribeAutomaticStatus(lastAutomatic_));
}

void TPrinterChannel::StateChanged() {
  if (!AutomaticStatusOn()) return;
  const TAutomaticStatus status = AutomaticStatus(unit_.State());
  const TAutomaticStatus watched = WatchedBits(automaticEnable_);
  bool changed = false;
  for (std::size_t i = 0; i < status.size(); ++i) {
    changed = changed || ((status[i] ^ lastAutomatic_[i]) & watched[i]) != 0;
  }
  lastAutomatic_ = status;
  if (!changed) return;
  TDecodedLine line;
  line.Offset = received_;
  line.Kind = "auto-status";
  line.Text = "automatic status";
  Reply(line, {status.begin(), status.end()}, false, DescribeAutomaticStatus(status));
}

void TPrinterChannel::Restarted(TClock::time_point now) {
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (!IsRealTimeQuestion(*it)) {
      ++it;
      continue;
    }
    AnswerRealTime(*it);
    it = queue_.erase(it);
  }
  Run(now);
}

void TPrinterChannel::EndJob() {
  if (!jobOpen_) return;
  jobEnded_(interface_, job_, std::move(bytes_));
  lastJob_ = job_;
  jobOpen_ = false;
  inputEnded_ = false;
  std::vector<std::uint8_t>().swap(bytes_);
  received_ = 0;
  processed_ = 0;
  realTimeBytes_ = 0;
  queue_.clear();
  holdReported_ = false;
  firmwareVersions_.clear();
}

void TPrinterChannel::PowerOff(TClock::time_point now) {
  if (!jobOpen_) return;
  if (unit_.TakesPrintData()) EndOfInput(now);
  ReportLost("switched off");
  if (!inputEnded_) ResetDecoder();
  EndJob();
}

void TPrinterChannel::Drop() {
  if (!jobOpen_) return;
  ReportLost("connection dropped by the restart");
  if (!inputEnded_) ResetDecoder();
  EndJob();
}

void TPrinterChannel::ReportLost(const std::string& why) {
  const std::size_t lost = Held();
  if (lost > 0 || !queue_.empty()) {
    log_.Note("[" + interface_ + " #" + std::to_string(job_) + "] " + why + ": " + std::to_string(lost) +
              " bytes in the receive buffer were not printed");
  }
}

}  // namespace talven::vprinter
