// TStationLog: the station's record of every delivery, one JSON line each, appended to
// station.jsonl in the user's state folder, for the line's quality records. A spooler
// job gets a line when it is handed over ("sent", or why it failed) and a second when its
// outcome is known; a serial transfer one when it starts and one when it ends.
//
// Thread contract: OnJobEvent and the destructor belong to the owner's thread. Writing
// happens on the log's own thread, so the owner never waits on the disk; a line that
// cannot be written is reported once, through the channel, on the owner's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "procedures/JobEvents.h"
#include "transport/serial/NotifyChannel.h"

namespace talven {

class TStationLog final : public TJobEventSink {
 public:
  using TTroubleHandler = std::function<void(const std::string& reason)>;

  // The file is `folder`/station.jsonl; the folder is made when the first line comes.
  // An empty folder (no home known) counts as a log that cannot be written.
  TStationLog(std::filesystem::path folder, NotifyChannel& channel, TTroubleHandler onTrouble);
  // Writes the lines still waiting, then ends the log's thread.
  ~TStationLog() override;
  TStationLog(const TStationLog&) = delete;
  TStationLog& operator=(const TStationLog&) = delete;

  void OnJobEvent(const TJobEvent& event) override;
  const std::filesystem::path& File() const { return file_; }
  // Waits until every line handed over so far was written or failed; for tests.
  bool WaitUntilWritten(std::chrono::milliseconds timeout) const;

  // The line for an event, or "" for an event the log does not record (progress, a
  // spooler job still waiting in the worker).
  static std::string LineFor(const TJobEvent& event);

 private:
  void Run();
  bool Write(const std::string& line, std::string& reason);

  std::filesystem::path folder_;
  std::filesystem::path file_;
  NotifyChannel& channel_;
  TTroubleHandler onTrouble_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<std::string> lines_;
  std::size_t inFlight_ = 0;
  bool stopping_ = false;
  bool troubleReported_ = false;  // the writer's own
  std::thread thread_;
};

}  // namespace talven
