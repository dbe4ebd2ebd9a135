#include "procedures/StationLog.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "common/JsonText.h"
#include "common/LocalTime.h"
#include "common/Utf8Path.h"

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

using namespace std::chrono_literals;

// One write per batch: the lines waiting when the log's thread wakes, up to this much.
// After a long trouble many lines wait; they go out in batches of this size.
constexpr std::size_t kBatchBytes = 256 * 1024;
// The destructor's bound: an exit never hangs on a disk that does not answer.
constexpr auto kCloseBound = 1s;

struct TPendingLine {
  std::string Text;  // with its '\n'
  bool Final = false;
};

}  // namespace

struct TStationLog::TShared {
  TStationLogSettings Settings;
  std::filesystem::path File;
  // The owner's; not touched once Close has returned (Closed).
  NotifyChannel* Channel = nullptr;
  THealthHandler OnHealth;
  // Lives while the TStationLog does: a report that reaches the owner's thread after the
  // log is gone is dropped there.
  std::shared_ptr<char> OwnerAlive = std::make_shared<char>();
  std::thread Thread;  // the owner's: joined, or left to end on its own by Close

  mutable std::mutex Mutex;
  mutable std::condition_variable Changed;
  // Oldest first: the lines of a batch that failed, then those that came since.
  std::deque<TPendingLine> Pending;
  std::size_t InFlight = 0;  // lines at Pending's front being written now
  bool Failed = false;       // the last try failed and lines wait for the next
  bool NewLines = false;     // lines came since the last try
  bool Stopping = false;     // Close: no more lines; write what waits, one more try
  bool Closed = false;       // Close returned: nothing more for the owner
  bool Done = false;         // the thread has left its loop
  TLogHealth Reported;       // as the owner last heard it

  // Tells the owner of a change of health; the same trouble again says nothing.
  void Report(const std::string& error) {
    TLogHealth health;
    if (!error.empty()) health = {false, error, Pending.size()};
    if (health.Ok == Reported.Ok && health.Reason == Reported.Reason) return;
    Reported = health;
    if (Closed || !OnHealth) return;
    Channel->Post([alive = std::weak_ptr<char>(OwnerAlive), handler = OnHealth, health] {
      if (alive.lock()) handler(health);
    });
  }

  // Writes one batch from Pending's front; the lock is released while the disk works.
  void WriteBatch(std::unique_lock<std::mutex>& lock) {
    std::string text;
    bool sync = false;
    std::size_t count = 0;
    for (const TPendingLine& line : Pending) {
      if (count > 0 && text.size() + line.Text.size() > kBatchBytes) break;
      text += line.Text;
      sync = sync || line.Final;
      ++count;
    }
    InFlight = count;
    NewLines = false;
    lock.unlock();
    TAppendResult result;
    if (File.empty()) {
      result.Error = "no home folder is known";
    } else {
      result = AppendLines(File, text, sync, Settings.RotateAt, Settings.TestHook);
    }
    lock.lock();
    Pending.erase(Pending.begin(), Pending.begin() + static_cast<std::ptrdiff_t>(std::min(result.LinesWritten, count)));
    InFlight = 0;
    Failed = !result.Error.empty() && !Pending.empty();
    Report(result.Error);
  }

  // What went wrong, when it came as an exception: the lines stay where they were.
  void Recover(std::unique_lock<std::mutex>& lock, const char* what) noexcept {
    if (!lock.owns_lock()) lock.lock();
    InFlight = 0;
    Failed = !Pending.empty();
    try {
      Report(Utf8FromPath(File) + ": " + what);
    } catch (...) {
      // Nothing more can be said; the lines are kept and tried again all the same.
    }
  }

  void Run() {
    std::unique_lock lock(Mutex);
    for (;;) {
      if (!Stopping) {
        if (Failed) {
          Changed.wait_for(lock, Settings.RetryAfter, [this] { return Stopping || NewLines; });
        } else {
          Changed.wait(lock, [this] { return Stopping || !Pending.empty(); });
        }
      }
      if (Pending.empty()) {
        if (Stopping) break;
        continue;
      }
      try {
        WriteBatch(lock);
      } catch (const std::exception& e) {
        Recover(lock, e.what());
      } catch (...) {
        Recover(lock, "unknown error");
      }
      Changed.notify_all();
      // At the end, a batch that fails again is not waited for.
      if (Stopping && Failed) break;
    }
    Done = true;
    Changed.notify_all();
  }
};

TStationLog::TStationLog(TStationLogSettings settings, NotifyChannel& channel, THealthHandler onHealth)
    : shared_(std::make_shared<TShared>()) {
  shared_->Settings = std::move(settings);
  shared_->File = shared_->Settings.Folder.empty() ? std::filesystem::path() : shared_->Settings.Folder / "station.jsonl";
  shared_->Channel = &channel;
  shared_->OnHealth = std::move(onHealth);
  // The thread shares the state, so it may outlive this object (see Close).
  shared_->Thread = std::thread([shared = shared_] { shared->Run(); });
}

TStationLog::~TStationLog() {
  Close(kCloseBound);
  std::lock_guard lock(shared_->Mutex);
  shared_->OwnerAlive.reset();
}

std::filesystem::path TStationLog::File() const { return shared_->File; }

std::size_t TStationLog::Close(std::chrono::milliseconds timeout) {
  TShared& shared = *shared_;
  std::unique_lock lock(shared.Mutex);
  // Closed before, and its thread left stuck: not waited for again.
  if (shared.Closed && !shared.Thread.joinable()) return shared.Pending.size();
  shared.Stopping = true;
  shared.Changed.notify_all();
  const bool done = shared.Changed.wait_for(lock, timeout, [&shared] { return shared.Done; });
  shared.Closed = true;
  const std::size_t unwritten = shared.Pending.size();
  lock.unlock();
  if (shared.Thread.joinable()) {
    if (done) {
      shared.Thread.join();
    } else {
      shared.Thread.detach();
    }
  }
  return unwritten;
}

std::string TStationLog::NewRunName() {
  // One name for the whole run, however often asked.
  static const std::string name = [] {
    const auto now = std::chrono::system_clock::now();
    const TLocalTime local =
        ToLocalTime(std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count());
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d-%lu", local.Fields.tm_year + 1900,
                  local.Fields.tm_mon + 1, local.Fields.tm_mday, local.Fields.tm_hour, local.Fields.tm_min,
                  local.Fields.tm_sec, static_cast<unsigned long>(CurrentProcessId()));
    return std::string(text);
  }();
  return name;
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
  Field(json, "file", event.File);
  Field(json, "command", event.Command);
  if (event.Unit > 0) Field(json, "unit", static_cast<std::uint64_t>(event.Unit));
  Field(json, "serial_number", event.SerialNumber);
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
  Append(std::move(line), IsFinal(event));
}

std::string TStationLog::RecordLine(std::chrono::system_clock::time_point time, const std::string& run,
                                    const std::string& members) {
  std::string json = "{\"time\":" + JsonString(LocalTimestamp(time));
  Field(json, "run", run);
  return json + members + "}";
}

void TStationLog::AppendRecord(std::chrono::system_clock::time_point time, const std::string& members) {
  Append(RecordLine(time, shared_->Settings.Run, members), true);
}

void TStationLog::Append(std::string line, bool final) {
  line += '\n';
  {
    std::lock_guard lock(shared_->Mutex);
    if (shared_->Stopping) return;
    shared_->Pending.push_back({std::move(line), final});
    shared_->NewLines = true;
  }
  shared_->Changed.notify_all();
}

bool TStationLog::WaitUntilWritten(std::chrono::milliseconds timeout) const {
  const TShared& shared = *shared_;
  std::unique_lock lock(shared.Mutex);
  const auto written = [&shared] { return shared.Pending.empty() && shared.InFlight == 0; };
  // A failed try with every line in it answers at once: they wait for the next.
  shared.Changed.wait_for(lock, timeout, [&] {
    return written() || shared.Done || (shared.Failed && !shared.NewLines && shared.InFlight == 0);
  });
  return written();
}

}  // namespace talven
