#include "procedures/StationLog.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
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

struct TStationLog::TShared {
  TStationLogSettings Settings;
  std::filesystem::path File;
  NotifyChannel* Channel = nullptr;
  THealthHandler OnHealth;
  std::shared_ptr<int> Alive = std::make_shared<int>(0);

  mutable std::mutex Mutex;
  mutable std::condition_variable Changed;
  std::deque<std::string> Lines;
  std::size_t InFlight = 0;
  bool Stopping = false;
  bool TroubleReported = false;
  std::thread Thread;

  bool Write(const std::string& text, std::string& reason) {
    if (File.empty()) {
      reason = "no home folder is known";
      return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(Settings.Folder, ec);
    if (ec) {
      reason = Settings.Folder.string() + ": " + ec.message();
      return false;
    }
    errno = 0;
    std::ofstream out(File, std::ios::binary | std::ios::app);
    if (out) {
      const std::string withNewline = text + '\n';
      out.write(withNewline.data(), static_cast<std::streamsize>(withNewline.size()));
      out.close();
    }
    if (!out) {
      reason = File.string() + ": " + (errno != 0 ? std::strerror(errno) : "cannot write");
      return false;
    }
    return true;
  }

  void Run() {
    std::unique_lock lock(Mutex);
    for (;;) {
      Changed.wait(lock, [this] { return Stopping || !Lines.empty(); });
      if (Lines.empty()) return;
      std::deque<std::string> batch = std::exchange(Lines, {});
      InFlight = batch.size();
      lock.unlock();
      std::string reason;
      std::string text;
      for (std::string& line : batch) text += line + (&line == &batch.back() ? "" : "\n");
      const bool ok = Write(text, reason);
      lock.lock();
      InFlight = 0;
      if (!ok && !TroubleReported) {
        TroubleReported = true;
        if (OnHealth) {
          TLogHealth health{false, reason, 0};
          Channel->Post([alive = std::weak_ptr<int>(Alive), handler = OnHealth, health] {
            if (alive.lock()) handler(health);
          });
        }
      }
      Changed.notify_all();
    }
  }
};

TStationLog::TStationLog(TStationLogSettings settings, NotifyChannel& channel, THealthHandler onHealth)
    : shared_(std::make_shared<TShared>()) {
  shared_->Settings = std::move(settings);
  shared_->File = shared_->Settings.Folder.empty() ? std::filesystem::path() : shared_->Settings.Folder / "station.jsonl";
  shared_->Channel = &channel;
  shared_->OnHealth = std::move(onHealth);
  shared_->Thread = std::thread([shared = shared_.get()] { shared->Run(); });
}

TStationLog::~TStationLog() { Close(std::chrono::seconds(1)); }

std::filesystem::path TStationLog::File() const { return shared_->File; }

std::size_t TStationLog::Close(std::chrono::milliseconds) {
  {
    std::lock_guard lock(shared_->Mutex);
    shared_->Stopping = true;
  }
  shared_->Changed.notify_all();
  if (shared_->Thread.joinable()) shared_->Thread.join();
  return 0;
}

std::string TStationLog::NewRunName() {
  return std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
}

std::string TStationLog::LineFor(const TJobEvent& event, const std::string& run) {
  const bool serial = IsSerial(event);
  switch (event.Stage) {
    case TJobStage::Progress: return {};
    case TJobStage::HandedOver:
      if (!serial) return {};  // its line comes when the spooler has it
      break;
    case TJobStage::Sent:
    case TJobStage::Held:
    case TJobStage::Ended: break;
  }
  std::string json = "{\"time\":" + JsonString(LocalTimestamp(event.Time));
  Field(json, "run", run);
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
  const char* outcome = event.Stage == TJobStage::Sent   ? "sent"
                        : event.Stage == TJobStage::Held ? "queue-stopped"
                                                         : OutcomeName(event.Outcome);
  Field(json, "outcome", std::string(outcome));
  Field(json, "detail", event.Detail);
  if (IsFinal(event)) json += ",\"final\":true";
  json += "}";
  return json;
}

void TStationLog::OnJobEvent(const TJobEvent& event) {
  std::string line = LineFor(event, shared_->Settings.Run);
  if (line.empty()) return;
  {
    std::lock_guard lock(shared_->Mutex);
    shared_->Lines.push_back(std::move(line));
  }
  shared_->Changed.notify_all();
}

bool TStationLog::WaitUntilWritten(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->Mutex);
  return shared_->Changed.wait_for(lock, timeout, [this] { return shared_->Lines.empty() && shared_->InFlight == 0; });
}

}  // namespace talven
