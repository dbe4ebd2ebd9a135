#include "tests/line/TestStation.h"

#include <chrono>

#include "records/RecordsFile.h"
#include "records/RecordsSchema.h"
#include "records/UnitRecords.h"

namespace talven::test {

namespace {

using namespace std::chrono_literals;

std::filesystem::path Prepared(const std::filesystem::path& folder) {
  PrepareRecordsFile(RecordsFile(folder));
  return RecordsFile(folder);
}

TJobEvent Event(std::uint64_t action, std::uint64_t job, TJobStage stage) {
  TJobEvent event;
  event.Time = std::chrono::system_clock::now();
  event.Action = action;
  event.Job = job;
  event.Button = "btnLPTTest";
  event.Interface = "parallel";
  event.Queue = "2-parallel";
  event.JobName = "并口打印";
  event.File = "票据.bin";
  event.Bytes = event.Total = 3007;
  event.Stage = stage;
  event.Outcome = stage == TJobStage::Ended ? TJobOutcome::Completed : TJobOutcome::None;
  return event;
}

}  // namespace

TTestStation::TTestStation(const std::filesystem::path& recordsFolder, const std::string& run)
    : db_(Prepared(recordsFolder), 2s), store_(db_, {run, "", "operator-1", true}) {
  db_.Execute("PRAGMA journal_mode = WAL");
  // A test's records need not outlive a power cut: no waiting for the disk.
  db_.Execute("PRAGMA synchronous = OFF");
  MigrateRecords(db_);
  store_.StartRun(std::chrono::system_clock::now());
}

std::int64_t TTestStation::AddUnit(const std::string& serial, int steps, bool going) {
  TStatusReading reading;
  reading.Outcome = TReadingOutcome::Answered;
  reading.StateKnown = true;
  reading.Target.Port = "ttyUSB0";
  reading.Target.PortPath = "/dev/ttyUSB0";
  reading.Identity.SerialNumber = serial;
  reading.Identity.Model = "TV-80";
  reading.Identity.Firmware = "2.06.1";
  const TOpenUnit unit = store_.AddReading(
      {std::chrono::system_clock::now(), ++action_, "btnReadStatus", true, reading, R"({"outcome":"answered"})"});
  for (int i = 0; i < steps; ++i) {
    const bool last = i + 1 == steps;
    ++action_;
    ++job_;
    store_.AddStep({Event(action_, job_, TJobStage::Sent)});
    if (going && last) {
      goingJob_ = job_;
    } else {
      store_.AddStep({Event(action_, job_, TJobStage::Ended)});
    }
  }
  return unit.Id;
}

void TTestStation::EndGoingStep() {
  if (goingJob_ != 0) store_.AddStep({Event(action_, goingJob_, TJobStage::Ended)});
  goingJob_ = 0;
}

void TTestStation::CloseUnit() { store_.CloseUnit(TCloseReason::Operator, std::chrono::system_clock::now()); }

}  // namespace talven::test
