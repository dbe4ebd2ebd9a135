// The records' writer under faults: a folder that cannot be made and is then mended, and
// a database another program holds locked past the busy time-out. Nothing is lost, the
// order holds, and the trouble reaches the owner's thread once per change.
#include "records/UnitRecords.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "records/RecordsQuery.h"
#include "tests/support/TempFolder.h"
#include "transport/serial/QueueNotifyChannel.h"

namespace talven {
namespace {

using namespace std::chrono_literals;

TReadingEntry Identified(const std::string& serial) {
  TStatusReading reading;
  reading.Outcome = TReadingOutcome::Answered;
  reading.StateKnown = true;
  reading.Target.Port = "ttyUSB0";
  reading.Identity.SerialNumber = serial;
  return {std::chrono::system_clock::now(), 1, "btnReadStatus", true, reading, "{}", "", 0};
}

TStepEntry Printed(std::uint64_t job) {
  TJobEvent event;
  event.Time = std::chrono::system_clock::now();
  event.Action = job;
  event.Job = job;
  event.Button = "btnLPTTest";
  event.Interface = "parallel";
  event.Queue = "2-parallel";
  event.JobName = "并口打印";
  event.File = "测试.bin";
  event.Stage = TJobStage::Ended;
  event.Outcome = TJobOutcome::Completed;
  return {event};
}

class UnitRecordsUnderFaults : public testing::Test {
 protected:
  std::unique_ptr<TUnitRecords> Start(const std::filesystem::path& folder) {
    TUnitRecordsSettings settings = RecordsSettings(folder, {"run-1", "", "operator-1", true});
    settings.BusyTimeout = 200ms;
    settings.RetryAfter = 50ms;
    settings.Refresh = 100ms;
    return std::make_unique<TUnitRecords>(
        settings,
        channel_, [this](const TRecordsHealth& health) { healths_.push_back(health); },
        [this](const TUnitSummary& unit) { units_.push_back(unit); });
  }
  bool Pump(const std::function<bool()>& until) { return channel_.RunUntil(until, 20s); }
  std::vector<TStepRow> StepsOf(const std::filesystem::path& folder, const std::string& serial) {
    TSqliteConnection db(RecordsFile(folder), 2s, true);
    const std::vector<TUnitRecord> records = UnitRecords(db, serial);
    return records.empty() ? std::vector<TStepRow>{} : records.front().Steps;
  }

  test::TTempFolder folder_;
  TQueueNotifyChannel channel_;
  std::vector<TRecordsHealth> healths_;
  std::vector<TUnitSummary> units_;
};

TEST_F(UnitRecordsUnderFaults, WhatWaitsWhileTheFolderCannotBeMadeArrivesWholeAndInOrderOnceItIs) {
  const std::filesystem::path blocker = folder_.Path() / "station";
  std::ofstream(blocker) << "a file where the folder should be";
  const std::filesystem::path folder = blocker / "records";
  auto records = Start(folder);
  records->AddReading(Identified("SN-1"));
  for (std::uint64_t job = 1; job <= 5; ++job) records->AddStep(Printed(job));
  ASSERT_TRUE(Pump([&] { return !healths_.empty() && !healths_.back().Ok && healths_.back().Waiting == 6; }));
  EXPECT_FALSE(healths_.back().Reason.empty());
  EXPECT_FALSE(records->WaitUntilWritten(100ms));

  std::filesystem::remove(blocker);
  ASSERT_TRUE(Pump([&] { return healths_.back().Ok; })) << "the records work again";
  ASSERT_TRUE(records->WaitUntilWritten(5s));
  records.reset();
  const std::vector<TStepRow> steps = StepsOf(folder, "SN-1");
  ASSERT_EQ(steps.size(), 5u) << "every step, under the unit read before them";
  for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i].Job, static_cast<std::int64_t>(i + 1));
  EXPECT_EQ(steps[0].File, "测试.bin");
}

TEST_F(UnitRecordsUnderFaults, ADatabaseHeldLockedPastTheTimeOutIsWaitedOut) {
  const std::filesystem::path folder = folder_.Path() / "records";
  auto records = Start(folder);
  records->AddReading(Identified("SN-2"));
  ASSERT_TRUE(records->WaitUntilWritten(10s));
  ASSERT_TRUE(Pump([&] { return !units_.empty() && units_.back().SerialNumber == "SN-2"; }));
  {
    // Another program's write that does not end.
    TSqliteConnection other(RecordsFile(folder), 2s);
    other.Execute("BEGIN EXCLUSIVE");
    records->AddStep(Printed(1));
    records->AddStep(Printed(2));
    ASSERT_TRUE(Pump([&] { return !healths_.empty() && !healths_.back().Ok; }));
    EXPECT_TRUE(healths_.back().Reason.find("locked") != std::string::npos) << healths_.back().Reason;
    other.Execute("COMMIT");
  }
  ASSERT_TRUE(Pump([&] { return healths_.back().Ok; }));
  ASSERT_TRUE(records->WaitUntilWritten(5s));
  ASSERT_TRUE(Pump([&] { return units_.back().Print.Done == 1; })) << "the strip hears of the steps";
  records.reset();
  EXPECT_EQ(StepsOf(folder, "SN-2").size(), 2u);
}

}  // namespace
}  // namespace talven
