// The unit records in a real SQLite database in a folder of the test's own: which unit a
// reading opens and closes, which unit a delivery belongs to and whether that is
// confirmed or assumed, the continuous cutter test as one step, a killed owner's unit,
// serial numbers that are hard to store, and the unit strip's words.
#include "records/UnitStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "records/RecordsQuery.h"
#include "records/RecordsSchema.h"
#include "tests/support/TempFolder.h"

namespace talven {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

TStatusReading Reading(const std::string& serial, const std::string& port = "ttyUSB0") {
  TStatusReading reading;
  reading.Outcome = TReadingOutcome::Answered;
  reading.StateKnown = true;
  reading.Target.Port = port;
  reading.Target.PortPath = "/dev/" + port;
  reading.Target.BaudRate = 19200;
  reading.Identity.SerialNumber = serial;
  reading.Identity.Model = "TV-80";
  reading.Identity.Firmware = "2.06.1";
  return reading;
}

TStatusReading QueueReading(const std::string& serial, const std::string& queue) {
  TStatusReading reading = Reading(serial);
  reading.Target.Kind = TReadingTarget::TKind::Network;
  reading.Target.Queue = queue;
  reading.Target.Host = "192.0.2.10";
  return reading;
}

class UnitStore : public testing::Test {
 protected:
  UnitStore() : db_(folder_.Path() / "records.sqlite", 2s) { MigrateRecords(db_); }

  TUnitStore Store(const std::string& run = "run-1", bool owns = true) {
    return TUnitStore(db_, {run, owns ? "" : "talven-cli", "operator-1", owns});
  }
  TReadingEntry Entry(TStatusReading reading, bool identityPath) {
    return {Clock::now(), ++action_, "btnReadStatus", identityPath, std::move(reading), "{}", "", 0};
  }
  TStepEntry Step(const std::string& button, const std::string& interface, const std::string& where,
                  TJobOutcome outcome, std::uint64_t job = 0) {
    TJobEvent event;
    event.Time = Clock::now();
    event.Action = ++action_;
    event.Job = job != 0 ? job : ++job_;
    event.Button = button;
    event.Interface = interface;
    (interface == "serial" ? event.Port : event.Queue) = where;
    event.JobName = button;
    event.Stage = outcome == TJobOutcome::None ? TJobStage::Sent : TJobStage::Ended;
    event.Outcome = outcome;
    return {event};
  }
  std::vector<TUnitRow> Units() { return ListUnits(db_, {}); }

  test::TTempFolder folder_;
  TSqliteConnection db_;
  std::uint64_t action_ = 0;
  std::uint64_t job_ = 0;
};

TEST_F(UnitStore, AReadingOnTheIdentityPathOpensItsUnitAndAnotherSerialNumberTheNext) {
  TUnitStore store = Store();
  const TOpenUnit first = store.AddReading(Entry(Reading("SN-1"), true));
  EXPECT_EQ(first.SerialNumber, "SN-1");
  EXPECT_EQ(store.AddReading(Entry(Reading("SN-1"), true)), first) << "the same unit read again";
  // Another printer read elsewhere: a reading of it, no unit of its own.
  EXPECT_EQ(store.AddReading(Entry(QueueReading("SN-9", "4-network"), false)), first);
  // A printer that gives no identity (offline) changes nothing.
  EXPECT_EQ(store.AddReading(Entry(Reading(""), true)), first);
  const TOpenUnit second = store.AddReading(Entry(Reading("SN-2"), true));
  EXPECT_EQ(second.SerialNumber, "SN-2");
  const std::vector<TUnitRow> units = Units();
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].State, "closed");
  EXPECT_EQ(units[0].CloseReason, "next-unit");
  EXPECT_EQ(units[1].State, "open");
  EXPECT_EQ(UnitRecords(db_, "SN-1").at(0).Readings.size(), 3u) << "its own two and the one without identity";
}

// A step is confirmed by a reading of its unit's serial number on its own path, before or
// after it; a step on a path where the unit was never read is only assumed.
TEST_F(UnitStore, AStepIsConfirmedByAReadingOnItsOwnPathBeforeOrAfterIt) {
  TUnitStore store = Store();
  store.AddReading(Entry(Reading("SN-1", "ttyUSB0"), true));
  store.AddStep(Step("btnCOM", "serial", "ttyUSB0", TJobOutcome::AllWritten));        // read there before
  store.AddStep(Step("btnETHTest", "network", "4-network", TJobOutcome::Completed));  // read there after
  store.AddStep(Step("btnLPTTest", "parallel", "2-parallel", TJobOutcome::Completed));  // never read there
  store.AddReading(Entry(QueueReading("SN-1", "4-network"), false));
  // The network queue's printer is another unit: it confirms nothing of this one's.
  store.AddStep(Step("btnUSBTest", "usb", "4-network", TJobOutcome::Completed));
  store.AddReading(Entry(QueueReading("SN-7", "4-network"), false));
  const TUnitRecord record = UnitRecords(db_, "SN-1").at(0);
  ASSERT_EQ(record.Steps.size(), 4u);
  EXPECT_TRUE(record.Steps[0].Confirmed);
  EXPECT_TRUE(record.Steps[1].Confirmed);
  EXPECT_FALSE(record.Steps[2].Confirmed);
  EXPECT_TRUE(record.Steps[3].Confirmed) << "confirmed by the earlier reading there";
  EXPECT_EQ(record.Unit.StepsAssumed, 1);
}

TEST_F(UnitStore, ADeliveryKeepsTheUnitItBeganWithAndActionsWithNoUnitAreKeptApart) {
  TUnitStore store = Store();
  const TStepEntry early = Step("btnLPTTest", "parallel", "2-parallel", TJobOutcome::None);
  store.AddStep(early);  // no unit open: a record of unidentified actions
  store.AddReading(Entry(Reading("SN-1"), true));
  TStepEntry ended = early;
  ended.Event.Stage = TJobStage::Ended;
  ended.Event.Outcome = TJobOutcome::Completed;
  store.AddStep(ended);  // its end belongs where it began
  const std::vector<TUnitRow> units = Units();
  ASSERT_EQ(units.size(), 2u);
  EXPECT_FALSE(units[0].SerialNumber);
  EXPECT_EQ(units[0].State, "closed") << "the next unit closed it";
  EXPECT_EQ(units[0].Steps, 1);
  EXPECT_EQ(units[0].StepsDone, 1);
  EXPECT_EQ(units[1].Steps, 0);
}

// Every tick of the continuous cutter test is a job; the test is one step that counts them.
TEST_F(UnitStore, TheContinuousCutterTestIsOneStepThatCountsItsJobs) {
  TUnitStore store = Store();
  store.AddReading(Entry(Reading("SN-1"), true));
  const auto tick = [&](const char* button, TJobOutcome outcome) {
    TStepEntry step = Step(button, "firmware", "1-firmware", TJobOutcome::None);
    step.Event.JobName = "Cutter_Continuous";
    store.AddStep(step);  // handed over
    step.Event.Stage = TJobStage::Ended;
    step.Event.Outcome = outcome;
    store.AddStep(step);
  };
  tick("btnCutter_Continuous", TJobOutcome::Completed);
  tick("tmrCutter", TJobOutcome::Completed);
  tick("tmrCutter", TJobOutcome::Aborted);
  store.EndContinuous(Clock::now());
  tick("btnCutter_Continuous", TJobOutcome::Completed);  // a second test
  const TUnitRecord record = UnitRecords(db_, "SN-1").at(0);
  ASSERT_EQ(record.Steps.size(), 2u);
  EXPECT_EQ(record.Steps[0].Step, "cutter-continuous");
  EXPECT_EQ(record.Steps[0].JobsSent, 2);
  EXPECT_EQ(record.Steps[0].JobsFailed, 1);
  EXPECT_FALSE(record.Steps[0].EndedAt.empty());
  EXPECT_EQ(record.Steps[1].JobsSent, 1);
  EXPECT_TRUE(record.Steps[1].EndedAt.empty()) << "still running";
}

TEST_F(UnitStore, AUnitWhoseOwnerDiedIsClosedUnfinishedWithItsSteps) {
  {
    TUnitStore window = Store("window-run");
    window.AddReading(Entry(Reading("SN-1"), true));
    window.AddStep(Step("btnCOM", "serial", "ttyUSB0", TJobOutcome::AllWritten));
  }
  TUnitStore next = Store("next-run", false);
  EXPECT_FALSE(next.CloseAbandoned([](const std::string&) { return true; }, Clock::now())) << "its owner lives";
  EXPECT_EQ(next.OpenUnit().SerialNumber, "SN-1");
  const std::optional<TOpenUnit> closed =
      next.CloseAbandoned([](const std::string& run) { return run != "window-run"; }, Clock::now());
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->SerialNumber, "SN-1");
  EXPECT_EQ(next.OpenUnit().Id, 0) << "nothing is opened in its place";
  const TUnitRow unit = Units().at(0);
  EXPECT_EQ(unit.State, "unfinished");
  EXPECT_EQ(unit.Steps, 1);

  // A unit a talven-cli command opened is the station's: no run owns it, no start closes it.
  TUnitStore cli = Store("cli-run", false);
  cli.AddReading(Entry(Reading("SN-2"), true));
  EXPECT_FALSE(Store("later", false).CloseAbandoned([](const std::string&) { return false; }, Clock::now()));
  cli.EndRun(Clock::now());
  EXPECT_EQ(cli.OpenUnit().SerialNumber, "SN-2");
  // The window's own unit closes with it.
  TUnitStore window = Store("window-2");
  window.AddReading(Entry(Reading("SN-3"), true));
  window.EndRun(Clock::now());
  EXPECT_EQ(window.OpenUnit().Id, 0);
  EXPECT_EQ(Units().back().CloseReason, "run-ended");
}

TEST_F(UnitStore, SerialNumbersAreKeptAsReadAndShownEscaped) {
  TUnitStore store = Store();
  const std::string hard = "O'Brien\";--\\ 序列号";
  store.AddReading(Entry(Reading(hard), true));
  ASSERT_EQ(UnitRecords(db_, hard).size(), 1u);
  EXPECT_EQ(UnitRecords(db_, hard).at(0).Unit.SerialNumber, hard);
  const std::string raw = std::string("SN\xFF\x01") + "X";
  store.AddReading(Entry(Reading(raw), true));
  EXPECT_EQ(store.OpenUnit().SerialNumber, "SN\\xFF\\x01X");
  store.AddReading(Entry(Reading(raw), true));
  EXPECT_EQ(Units().size(), 2u) << "the same bytes are the same unit";
  EXPECT_EQ(UnitRecords(db_, "SN\\xFF\\x01X").size(), 1u);
}

TEST_F(UnitStore, TheStripSaysWhatIsDoneConfirmedAssumedOrFailed) {
  TUnitStore store = Store();
  EXPECT_EQ(UnitStripText(store.Summary()), "未识别打印机：请读取状态");
  store.AddReading(Entry(Reading("TV8024A00917", "ttyUSB0"), true));
  EXPECT_EQ(UnitStripText(store.Summary()), "TV8024A00917：固件 — 打印 — 参数 — 切刀 —");
  store.AddStep(Step("btnUpdateFW", "firmware", "1-firmware", TJobOutcome::Completed));
  store.AddStep(Step("btnCOM", "serial", "ttyUSB0", TJobOutcome::AllWritten));
  store.AddStep(Step("btnLPTTest", "parallel", "2-parallel", TJobOutcome::Completed));
  store.AddStep(Step("btnUSBTest", "usb", "3-usb", TJobOutcome::Completed));
  store.AddStep(Step("btnTest_Cutter", "firmware", "1-firmware", TJobOutcome::Aborted));
  // The factory parameters: three jobs of one click, one of them still going.
  const std::uint64_t click = ++action_;
  for (const TJobOutcome outcome : {TJobOutcome::Completed, TJobOutcome::Completed, TJobOutcome::None}) {
    TStepEntry step = Step("btnSBaseSet", "firmware", "1-firmware", outcome);
    step.Event.Action = click;
    store.AddStep(step);
  }
  EXPECT_EQ(UnitStripText(store.Summary()), "TV8024A00917：固件 △ 打印 3/4△ 参数 … 切刀 ×");
  store.AddReading(Entry(QueueReading("TV8024A00917", "1-firmware"), false));
  store.AddReading(Entry(QueueReading("TV8024A00917", "2-parallel"), false));
  store.AddReading(Entry(QueueReading("TV8024A00917", "3-usb"), false));
  EXPECT_EQ(UnitStripText(store.Summary()), "TV8024A00917：固件 √ 打印 3/4 参数 … 切刀 ×");
}

}  // namespace
}  // namespace talven
