// The sender's rules against a line database in memory (FakeLine.h), with the station's
// real records: every closed unit once, in order, with its steps and readings; a repeat
// recognised; a hung call abandoned at its bound and the next try on a new connection; a
// commit abandoned that went through later adding no second copy; the back-off; what
// waits and why; a mended setting counting at once. The real server's turn is in
// LineServerTest.cpp; these run under the sanitizers too.
#include "line/LineSender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "line/LineRecords.h"
#include "tests/line/FakeLine.h"
#include "tests/line/TestStation.h"
#include "tests/support/TempFolder.h"

namespace talven::test {
namespace {

using namespace std::chrono_literals;

// Bounds far past a busy machine's pace: the tests wait on what they assert.
constexpr auto kLong = 20s;

class LineSender : public testing::Test {
 protected:
  // The setting the sender asks for before each try; a test may change it.
  TLineSetting Setting() {
    std::lock_guard lock(mutex_);
    return setting_;
  }
  void SetSetting(TLineSetting setting) {
    std::lock_guard lock(mutex_);
    setting_ = std::move(setting);
  }
  std::unique_ptr<TLineSender> StartSender(std::chrono::milliseconds bound = 5s) {
    return std::make_unique<TLineSender>(TLineSenderSettings{.RecordsFolder = folder_.Path(),
                                                             .Setting = [this] { return Setting(); },
                                                             .Driver = line_.Driver(),
                                                             .CallBound = bound,
                                                             .FirstBackOff = 50ms,
                                                             .LongestBackOff = 200ms,
                                                             .Look = 50ms,
                                                             .Settle = 10min,
                                                             .HostName = [] { return std::string("bench-7"); }},
                                         nullptr, TLineSender::THealthHandler{});
  }
  // Until the sender's health passes `check`.
  static bool WaitForHealth(const TLineSender& sender, const std::function<bool(const TLineHealth&)>& check) {
    const auto end = std::chrono::steady_clock::now() + kLong;
    while (std::chrono::steady_clock::now() < end) {
      if (check(sender.Health())) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::vector<std::pair<std::string, std::int64_t>> Keys(std::initializer_list<std::int64_t> units) {
    std::vector<std::pair<std::string, std::int64_t>> keys;
    for (const std::int64_t unit : units) keys.emplace_back("bench-7", unit);
    return keys;
  }

  TTempFolder folder_;
  TFakeLine line_;
  std::mutex mutex_;
  TLineSetting setting_{"Driver={Fake};Pwd=s3cret", "test", std::nullopt, ""};
};

TEST_F(LineSender, EveryClosedUnitGoesOnceInOrderWithItsStepsAndReadingsAndTheOpenOneWaits) {
  TTestStation station(folder_.Path());
  station.AddUnit("SN-1", 2);
  station.AddUnit("SN-2", 3);
  station.AddUnit("SN-3", 1);  // open
  const auto sender = StartSender();
  ASSERT_TRUE(line_.WaitForUnits(2, kLong));
  ASSERT_TRUE(WaitForHealth(*sender, [](const TLineHealth& h) { return h.Configured && h.Waiting == 0; }));
  EXPECT_EQ(line_.CommitOrder(), Keys({1, 2}));
  const auto units = line_.Units();
  EXPECT_EQ(units.at({"bench-7", 1}).Steps, 2u);
  EXPECT_EQ(units.at({"bench-7", 2}).Steps, 3u);
  EXPECT_EQ(units.at({"bench-7", 2}).Readings, 1u);
  EXPECT_EQ(units.at({"bench-7", 2}).SerialNumber, "SN-2");

  station.CloseUnit();
  ASSERT_TRUE(line_.WaitForUnits(3, kLong));
  // Marked in the records once the server has it.
  ASSERT_TRUE(WaitForHealth(*sender, [&](const TLineHealth&) { return sender->Sent() == 3; }));
  EXPECT_EQ(line_.CommitOrder(), Keys({1, 2, 3}));
  EXPECT_EQ(LineSentThrough(station.Db(), "fake-database"), 3);
  EXPECT_EQ(LineStationId(station.Db(), std::nullopt, "renamed"), "bench-7") << "the host name of the first start";
}

TEST_F(LineSender, AUnitTheLineHasAlreadyCountsAsDeliveredAndAnotherUnderItsKeyStopsTheLine) {
  TTestStation station(folder_.Path());
  const std::int64_t first = station.AddUnit("SN-1");
  station.AddUnit("SN-2");
  station.AddUnit("SN-3");
  station.CloseUnit();
  TStatement opened = station.Db().Prepare("SELECT opened_ms FROM units WHERE id = ?");
  opened.Bind(1, first);
  opened.Step();
  // An earlier try whose commit went through after it was given up.
  line_.Put("bench-7", 1, {opened.Int(0), "SN-1", 1, 0});
  // Another station that took this one's id.
  line_.Put("bench-7", 3, {12345, "SN-OTHER", 0, 0});
  const auto sender = StartSender();
  ASSERT_TRUE(WaitForHealth(*sender, [](const TLineHealth& h) { return h.Trouble == TLineTrouble::StationClash; }));
  EXPECT_EQ(line_.CommitOrder(), Keys({2})) << "unit 1 was there, unit 2 went, unit 3 may not";
  EXPECT_EQ(sender->Health().Waiting, 1u);
  EXPECT_EQ(line_.Units().at({"bench-7", 1}).Steps, 1u) << "the copy there is left as it is";
  EXPECT_NE(sender->Health().Reason.find("do two stations share that id?"), std::string::npos)
      << sender->Health().Reason;
  // The station given an id of its own: what the line has stays as it was sent.
  SetSetting({"Driver={Fake}", "test", "L3-S07", ""});
  ASSERT_TRUE(line_.WaitForUnits(4, kLong));
  EXPECT_EQ(line_.CommitOrder().back(), std::make_pair(std::string("L3-S07"), std::int64_t{3}));
  EXPECT_EQ(line_.Units().count({"L3-S07", 2}), 0u);
}

TEST_F(LineSender, AHungCallIsGivenUpAtItsBoundAndTheNextTryConnectsAnew) {
  TTestStation station(folder_.Path());
  station.AddUnit("SN-1");
  station.AddUnit("SN-2");
  line_.HangAt(THangAt::UnitInsert);
  const auto sender = StartSender(300ms);
  ASSERT_TRUE(line_.WaitUntilHanging(kLong));
  ASSERT_TRUE(WaitForHealth(*sender, [](const TLineHealth& h) { return h.Trouble == TLineTrouble::NoAnswer; }));
  // The station goes on: its records take units while the server hangs.
  station.AddUnit("SN-3");
  station.CloseUnit();
  ASSERT_TRUE(WaitForHealth(*sender, [](const TLineHealth& h) { return h.Waiting == 3; }));
  const std::size_t connects = line_.Connects();
  ASSERT_TRUE(WaitForHealth(*sender, [&](const TLineHealth&) { return line_.Connects() > connects; }))
      << "the next try makes a new connection";
  line_.Release();
  ASSERT_TRUE(line_.WaitForUnits(3, kLong));
  ASSERT_TRUE(WaitForHealth(*sender, [](const TLineHealth& h) { return h.Waiting == 0 && h.Trouble == TLineTrouble::None; }));
  EXPECT_EQ(line_.CommitOrder(), Keys({1, 2, 3}));
}

TEST_F(LineSender, ACommitGivenUpThatWentThroughLaterAddsNoSecondCopy) {
  TTestStation station(folder_.Path());
  station.AddUnit("SN-1", 2);
  station.AddUnit("SN-2", 2);
  station.CloseUnit();
  line_.HangAt(THangAt::Commit);
  const auto sender = StartSender(300ms);
  ASSERT_TRUE(line_.WaitUntilHanging(kLong));
  ASSERT_TRUE(WaitForHealth(*sender, [](const TLineHealth& h) { return h.Trouble == TLineTrouble::NoAnswer; }));
  // A try on a new connection meets the key the hung transaction holds.
  const std::size_t connects = line_.Connects();
  ASSERT_TRUE(WaitForHealth(*sender, [&](const TLineHealth&) { return line_.Connects() > connects + 1; }));
  EXPECT_TRUE(line_.CommitOrder().empty());
  line_.Release();  // the hung commit goes through now
  ASSERT_TRUE(line_.WaitForUnits(2, kLong));
  // Both counted as at the line once marked so in the records.
  ASSERT_TRUE(WaitForHealth(*sender, [&](const TLineHealth&) { return sender->Sent() == 2; }));
  EXPECT_EQ(line_.CommitOrder(), Keys({1, 2})) << "unit 1 once, by the commit that was given up";
}

TEST_F(LineSender, WhileTheServerRefusesTheUnitsWaitAndTheTriesBackOff) {
  TTestStation station(folder_.Path());
  station.AddUnit("SN-1");
  station.AddUnit("SN-2");
  line_.RefuseConnections(std::make_pair(std::string("08001"), std::string("FATAL: password authentication failed")));
  const auto sender = std::make_unique<TLineSender>(
      TLineSenderSettings{.RecordsFolder = folder_.Path(),
                          .Setting = [this] { return Setting(); },
                          .Driver = line_.Driver(),
                          .CallBound = 5s,
                          .FirstBackOff = 100ms,
                          .LongestBackOff = 1600ms,
                          .Look = 20ms,
                          .HostName = [] { return std::string("bench-7"); }},
      nullptr, TLineSender::THealthHandler{});
  ASSERT_TRUE(WaitForHealth(*sender, [](const TLineHealth& h) { return h.Trouble == TLineTrouble::LoginRefused; }));
  EXPECT_EQ(sender->Health().Waiting, 1u);
  EXPECT_EQ(sender->Health().Reason.find("s3cret"), std::string::npos);
  const std::size_t first = line_.Connects();
  std::this_thread::sleep_for(1s);
  // Doubling from 100 ms: tries at about 0.1, 0.3, 0.7 s after the first; a sender that
  // did not back off would have made ten. A slow machine only makes fewer.
  EXPECT_LE(line_.Connects() - first, 4u);
  EXPECT_TRUE(line_.CommitOrder().empty());
  line_.RefuseConnections(std::nullopt);
  ASSERT_TRUE(line_.WaitForUnits(1, kLong));
  EXPECT_EQ(line_.CommitOrder(), Keys({1}));
}

TEST_F(LineSender, AUnitWhoseStepIsStillFollowedWaitsForItAndTheUnitsBehindItToo) {
  TTestStation station(folder_.Path());
  station.AddUnit("SN-1", 2, true);
  station.AddUnit("SN-2", 1);
  station.CloseUnit();
  const auto sender = StartSender();
  ASSERT_TRUE(WaitForHealth(*sender, [](const TLineHealth& h) { return h.Configured && h.Waiting == 2; }));
  EXPECT_TRUE(line_.CommitOrder().empty()) << "unit 1 goes once its job has ended, unit 2 after it";
  station.EndGoingStep();
  ASSERT_TRUE(line_.WaitForUnits(2, kLong));
  EXPECT_EQ(line_.CommitOrder(), Keys({1, 2}));
  EXPECT_EQ(line_.Units().at({"bench-7", 1}).Steps, 2u);
}

TEST_F(LineSender, ASettingNotUsedIsSaidWithTheUnitsWaitingAndMendedItCountsAtOnce) {
  TTestStation station(folder_.Path());
  station.AddUnit("SN-1");
  station.CloseUnit();
  SetSetting({"", "station.toml", std::nullopt, "station.toml holds the line database's password and every user may read it"});
  const auto sender = StartSender();
  ASSERT_TRUE(WaitForHealth(*sender, [](const TLineHealth& h) { return h.Trouble == TLineTrouble::Setting && h.Waiting == 1; }));
  EXPECT_EQ(line_.Connects(), 0u) << "nothing tried with a setting not used";
  line_.DropTables();
  SetSetting({"Driver={Fake}", "station.toml", std::nullopt, ""});
  ASSERT_TRUE(WaitForHealth(*sender, [](const TLineHealth& h) { return h.Trouble == TLineTrouble::NoTables; }));
  EXPECT_EQ(LineTrouble(station.Db()).find("talven.line: [TLV01]"), 0u) << "kept for talven-cli to tell";
}

}  // namespace
}  // namespace talven::test
