#include "procedures/StationLog.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

#include "common/JsonText.h"
#include "common/LocalTime.h"

namespace talven {

namespace {

void Field(std::string& json, const char* name, const std::string& value) {
  if (value.empty()) return;
  json += ",\"";
  json += name;
  json += "\":";
  AppendJsonString(json, value);
}

void Field(std::string& json, const char* name, std::uint64_t value) {
  json += ",\"";
  json += name;
  json += "\":" + std::to_string(value);
}

bool IsSerial(const TJobEvent& event) { return !event.Port.empty() || event.Interface == "serial"; }

}  // namespace

TStationLog::TStationLog(std::filesystem::path folder, NotifyChannel& channel, TTroubleHandler onTrouble)
    : folder_(std::move(folder)),
      file_(folder_.empty() ? std::filesystem::path() : folder_ / "station.jsonl"),
      channel_(channel),
      onTrouble_(std::move(onTrouble)),
      thread_([this] { Run(); }) {}

TStationLog::~TStationLog() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::string TStationLog::LineFor(const TJobEvent& event) {
  const bool serial = IsSerial(event);
  switch (event.Stage) {
    case TJobStage::Progress: return {};
    case TJobStage::HandedOver:
      if (!serial) return {};  // its line comes when the spooler has it
      break;
    case TJobStage::Sent:
    case TJobStage::Ended: break;
  }
  std::string json = "{\"time\":" + JsonString(LocalTimestamp(event.Time));
  Field(json, "action", event.Action);
  Field(json, "job", event.Job);
  Field(json, "button", event.Button);
  Field(json, "program", event.Program);
  Field(json, "interface", event.Interface);
  if (serial) {
    Field(json, "port", event.Port);
    Field(json, "baud", event.BaudRate);
  } else {
    json += ",\"queue\":";
    AppendJsonString(json, event.Queue);  // "" says none was selected
  }
  Field(json, "job_name", event.JobName);
  Field(json, "bytes", event.Bytes);
  Field(json, "total", event.Total);
  Field(json, "sha256", event.Sha256);
  if (event.JobId > 0) Field(json, "job_id", static_cast<std::uint64_t>(event.JobId));
  const char* outcome = event.Stage == TJobStage::Sent ? "sent" : OutcomeName(event.Outcome);
  Field(json, "outcome", std::string(outcome));
  Field(json, "detail", event.Detail);
  json += "}";
  return json;
}

void TStationLog::OnJobEvent(const TJobEvent& event) {
  std::string line = LineFor(event);
  if (line.empty()) return;
  {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  changed_.notify_all();
}

bool TStationLog::WaitUntilWritten(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return lines_.empty() && inFlight_ == 0; });
}

bool TStationLog::Write(const std::string& line, std::string& reason) {
  if (file_.empty()) {
    reason = "no home folder is known";
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) {
    reason = folder_.string() + ": " + ec.message();
    return false;
  }
  // Opened per batch and closed again: a log moved away or a disk that was full gets
  // its next lines in a fresh file. A path type keeps a user name in any script intact.
  errno = 0;
  std::ofstream out(file_, std::ios::binary | std::ios::app);
  if (out) {
    // One write for the whole batch, newline included: the window and talven-cli may
    // append at the same moment, and a newline written on its own lands after the
    // other program's lines, joining two lines and leaving an empty one.
    const std::string text = line + '\n';
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
  }
  if (!out) {
    reason = file_.string() + ": " + (errno != 0 ? std::strerror(errno) : "cannot write");
    return false;
  }
  return true;
}

void TStationLog::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !lines_.empty(); });
    if (lines_.empty()) return;  // stopping, and everything is written
    std::deque<std::string> batch = std::exchange(lines_, {});
    inFlight_ = batch.size();
    lock.unlock();
    std::string reason;
    std::string text;
    for (std::string& line : batch) text += line + (&line == &batch.back() ? "" : "\n");
    const bool ok = Write(text, reason);
    lock.lock();
    inFlight_ = 0;
    if (!ok && !troubleReported_) {
      troubleReported_ = true;
      if (onTrouble_) {
        channel_.Post([alive = std::weak_ptr<int>(alive_), handler = onTrouble_, reason] {
          if (alive.lock()) handler(reason);
        });
      }
    }
    changed_.notify_all();
  }
}

}  // namespace talven
