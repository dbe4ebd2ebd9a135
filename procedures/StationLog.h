// TStationLog: the station's record of every delivery, one JSON line each, appended to
// station.jsonl in the user's state folder, for the line's quality records. A spooler
// job gets a line when it is handed over ("sent", or why it failed), one when it waits in
// a stopped queue, and a last one when its outcome is known; a serial transfer one when
// it starts and one when it ends. The last line of a delivery says "final":true.
// A status reading is a line of its own, marked by its "kind".
//
// The record holds under faults: a line is never joined to another (a file that does not
// end in a newline gets one first), a batch that could not be written is kept and
// written again, final lines are flushed to the disk, and the file is rotated before it
// grows past its limit (older records stay in the rotated files beside it).
//
// Thread contract: OnJobEvent, Close and the destructor belong to the owner's thread.
// Writing happens on the log's own thread, so the owner never waits on the disk; a change
// of health (it cannot be written, it works again) reaches the owner's thread through the
// channel, once per change. WaitUntilWritten may be called from any thread. Whatever the
// log's thread meets (an error, an exception, a bad allocation) keeps the lines and is
// reported as trouble; it never ends the program. Close waits only up to its bound: a
// thread stuck on a disk that does not answer is then left to end on its own, and
// touches nothing of the owner's (the handler, the channel) after Close has returned.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "procedures/JobEvents.h"
#include "procedures/LogFile.h"
#include "transport/serial/NotifyChannel.h"

namespace talven {

struct TLogHealth {
  bool Ok = true;
  std::string Reason;        // why it cannot be written; "" when Ok
  std::size_t Waiting = 0;   // lines kept to be written again
  bool operator==(const TLogHealth&) const = default;
};

struct TStationLogSettings {
  // The file is Folder/station.jsonl; the folder is made when the first line comes.
  // An empty folder (no home known) counts as a log that cannot be written.
  std::filesystem::path Folder;
  // This run of the program, named on every line so that a reader can pair a delivery's
  // lines when several runs (the window, talven-cli) append to one file.
  std::string Run;
  // The file is rotated before an append would take it past this size.
  std::uint64_t RotateAt = 16u * 1024 * 1024;
  // How soon a batch that failed is tried again (at once when new lines come).
  std::chrono::milliseconds RetryAfter{1000};
  // For tests: called on the log's thread at each step of writing a batch; it may block
  // or throw, as a disk that stops answering or a failed allocation would.
  TLogStepHook TestHook = {};
};

class TStationLog final : public TJobEventSink {
 public:
  using THealthHandler = std::function<void(const TLogHealth& health)>;

  TStationLog(TStationLogSettings settings, NotifyChannel& channel, THealthHandler onHealth);
  // Close with a short bound: an exit never hangs on a disk that does not answer.
  ~TStationLog() override;
  TStationLog(const TStationLog&) = delete;
  TStationLog& operator=(const TStationLog&) = delete;

  void OnJobEvent(const TJobEvent& event) override;
  // A record that is no stage of a delivery (a status reading), as a line of its own:
  // `members` are JSON members, each with its leading ',', written after "time" and
  // "run". Written through the same writer and flushed like a delivery's final line.
  void AppendRecord(std::chrono::system_clock::time_point time, const std::string& members);
  std::filesystem::path File() const;
  // Waits until every line handed over so far is written; false at the timeout or while
  // lines wait to be written again.
  bool WaitUntilWritten(std::chrono::milliseconds timeout) const;
  // For the program's end: takes no more lines, writes what waits (trying a failed batch
  // once more) within `timeout`, and returns how many lines could not be written.
  std::size_t Close(std::chrono::milliseconds timeout);

  // The line for an event, or "" for an event the log does not record (progress, a
  // spooler job still waiting in the worker).
  static std::string LineFor(const TJobEvent& event, const std::string& run);
  static std::string RecordLine(std::chrono::system_clock::time_point time, const std::string& run,
                                const std::string& members);
  // A name for this run of the program: its start time and process id.
  static std::string NewRunName();

 private:
  void Append(std::string line, bool final);
  struct TShared;
  std::shared_ptr<TShared> shared_;
};

}  // namespace talven
