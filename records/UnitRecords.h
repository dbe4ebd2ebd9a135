// TUnitRecords: a program's side of the station's unit records. What the station does is
// handed over here and written on a thread of its own, in order, so that the window never
// waits on the database; what cannot be written (a full disk, no rights, a lock held past
// the busy time-out) waits, in order, and is written as soon as the database works again,
// while the actions themselves go on. Its health reaches the owner's thread as the
// station log's does, and so does the open unit's record whenever it changes, also when
// another program (talven-cli beside the window) changed it.
//
// At its start it names its run in the records and closes, as unfinished, the unit of a
// run that was killed; a run that owns the units it opens holds a lock file for its life,
// by which the next start tells a killed run from a live one.
//
// Thread contract: every member belongs to the owner's thread, but Current, which any
// thread may call. The handlers run on the owner's thread from the channel, never once
// this object is gone. Close and the destructor wait at most their bound for the writer,
// which is then left to end on its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "procedures/UnitEntries.h"
#include "records/UnitStore.h"
#include "records/UnitSummary.h"
#include "transport/serial/NotifyChannel.h"

namespace talven {

struct TRecordsHealth {
  bool Ok = true;
  std::string Reason;       // why the records cannot be written; "" when Ok
  std::size_t Waiting = 0;  // entries kept to be written
  bool operator==(const TRecordsHealth&) const = default;
};

struct TUnitRecordsSettings {
  // The database is Folder/records.sqlite; the folder is made when needed. Empty: the
  // records cannot be written (there is no home).
  std::filesystem::path Folder;
  TRecordRun Run;
  // How long a write waits for another program's.
  std::chrono::milliseconds BusyTimeout{2000};
  // How soon an entry that could not be written is tried again.
  std::chrono::milliseconds RetryAfter{1000};
  // How often the open unit is looked at for changes another program made.
  std::chrono::milliseconds Refresh{1000};
  // The station plan's judge, when the station has a plan; it runs on the records' thread.
  TJudge Judge;
};

// The database file in a records folder.
std::filesystem::path RecordsFile(const std::filesystem::path& folder);

// Settings with the defaults but for these.
inline TUnitRecordsSettings RecordsSettings(std::filesystem::path folder, TRecordRun run, TJudge judge = {}) {
  TUnitRecordsSettings settings;
  settings.Folder = std::move(folder);
  settings.Run = std::move(run);
  settings.Judge = std::move(judge);
  return settings;
}

class TUnitRecords final : public TUnitRecordsSink {
 public:
  using THealthHandler = std::function<void(const TRecordsHealth&)>;
  using TUnitHandler = std::function<void(const TUnitSummary&)>;

  TUnitRecords(TUnitRecordsSettings settings, NotifyChannel& channel, THealthHandler onHealth, TUnitHandler onUnit);
  ~TUnitRecords() override;
  TUnitRecords(const TUnitRecords&) = delete;
  TUnitRecords& operator=(const TUnitRecords&) = delete;

  void AddReading(TReadingEntry entry) override;
  void AddStep(TStepEntry entry) override;
  void EndContinuous() override;
  void AddFirmwareCheck(TFirmwareCheckEntry entry) override;
  // The operator closes the unit on the bench (下一台, talven-cli unit close); a bring-up
  // that was stopped closes its unit unfinished.
  void CloseUnit(TCloseReason reason = TCloseReason::Operator);
  // The open unit as this program last knew it; a reading on the identity path handed
  // over counts at once, before it is written.
  TOpenUnit Current() const override;
  // Until everything handed over is written; false at the timeout or while entries wait
  // to be written again.
  bool WaitUntilWritten(std::chrono::milliseconds timeout) const;
  // For the program's end: ends the run (closing the unit it owns), writes what waits
  // within `timeout`, and returns how many entries could not be written.
  std::size_t Close(std::chrono::milliseconds timeout);

 private:
  struct TShared;
  void Enqueue(std::function<void(class TUnitStore&)> write);
  std::shared_ptr<TShared> shared_;
};

}  // namespace talven
