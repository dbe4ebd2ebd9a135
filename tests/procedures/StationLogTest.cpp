// The station log as a record under faults: what a line holds, and that lines are
// neither joined, lost nor doubled when the disk fails, a writer throws or hangs, or two
// writers append and rotate at once.
#include "procedures/StationLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/JsonText.h"
#include "common/LocalTime.h"
#include "status/ReadingRecord.h"
#include "tests/procedures/LogTestEvents.h"
#include "tests/procedures/StationLogChecks.h"
#include "tests/support/FlatJson.h"
#include "tests/support/DeliveryEvents.h"
#include "tests/support/StationLogFiles.h"
#include "tests/support/TempFolder.h"
#include "transport/serial/QueueNotifyChannel.h"

namespace talven::test {
namespace {

using namespace std::chrono_literals;

// A status reading is no delivery: a line of its own between the deliveries' lines,
// starting like them, with the printer's own texts kept valid JSON whatever they hold.
TEST(StationLogLine, AReadingIsALineOfItsOwn) {
  TTempFolder folder;
  TQueueNotifyChannel channel;
  TStationLog log({.Folder = folder.Path(), .Run = "r1"}, channel, {});
  TStatusReading reading;
  reading.Outcome = TReadingOutcome::Answered;
  reading.StateKnown = true;
  reading.Target.Port = "ttyUSB0";
  reading.Target.BaudRate = 9600;
  reading.Identity.Model = "TV-80 \"X\"\\";
  reading.Identity.SerialNumber = std::string("SN\x01\xFF", 4);
  std::string members = ",\"kind\":\"status\",\"action\":3";
  for (const auto& [name, value] : ReadingFields(reading)) members += ",\"" + name + "\":" + value;
  log.OnJobEvent(SerialEvent("ttyUSB0", 1, true));
  log.AppendRecord(std::chrono::system_clock::now(), members);
  log.OnJobEvent(SerialEvent("ttyUSB0", 2, true));
  ASSERT_TRUE(log.WaitUntilWritten(30s));
  const TStationLogRead read = ReadStationLog(folder.Path());
  EXPECT_TRUE(read.Bad.empty());
  ASSERT_EQ(read.Lines.size(), 3u);
  const auto& line = read.Lines[1];
  EXPECT_EQ(line.at("run"), "r1");
  EXPECT_EQ(line.at("kind"), "status");
  EXPECT_EQ(line.at("model"), "TV-80 \"X\"\\");
  EXPECT_EQ(line.at("serial_number"), "SN\x01\xEF\xBF\xBD");
  EXPECT_EQ(line.at("outcome"), "answered");
  EXPECT_EQ(line.count("final"), 0u) << "no delivery ends here";
  std::ifstream in(folder.Path() / "station.jsonl", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t second = text.find('\n') + 1;
  EXPECT_EQ(text.compare(second, 9, "{\"time\":\""), 0) << text.substr(second, 40);
  EXPECT_NE(text.find(",\"run\":\"r1\",\"kind\":\"status\"", second), std::string::npos);
}

TEST(StationLogLine, HoldsWhatTheQualityRecordsNeed) {
  TJobEvent sent = Spooled(TJobStage::Sent, TJobOutcome::None);
  sent.Button = "btnLPTTest";
  sent.Sha256 = std::string(64, 'a');
  const auto line = ParseFlatObject(TStationLog::LineFor(sent, {}));
  ASSERT_TRUE(line.has_value()) << TStationLog::LineFor(sent, {});
  EXPECT_EQ(line->at("button"), "btnLPTTest");
  EXPECT_EQ(line->at("interface"), "parallel");
  EXPECT_EQ(line->at("queue"), "q2-parallel");
  EXPECT_EQ(line->at("job_name"), "并口打印");
  EXPECT_EQ(line->at("bytes"), "3005");
  EXPECT_EQ(line->at("job_id"), "12");
  EXPECT_EQ(line->at("sha256"), std::string(64, 'a'));
  EXPECT_EQ(line->at("outcome"), "sent");
  // Local time with its offset: 2026-12-13T09:30:01.123+08:00
  const std::string& time = line->at("time");
  ASSERT_EQ(time.size(), 29u) << time;
  EXPECT_EQ(time[10], 'T');
  EXPECT_TRUE(time[23] == '+' || time[23] == '-') << time;

  const auto serial = ParseFlatObject(TStationLog::LineFor(SerialEvent("ttyUSB0", 1, true), {}));
  ASSERT_TRUE(serial.has_value());
  EXPECT_EQ(serial->at("port"), "ttyUSB0");
  EXPECT_EQ(serial->at("baud"), "19200");
  EXPECT_EQ(serial->at("outcome"), "all-written");
  EXPECT_FALSE(serial->contains("queue"));

  // Not recorded: a spooler job still in the worker, and serial progress.
  EXPECT_EQ(TStationLog::LineFor(Spooled(TJobStage::HandedOver, TJobOutcome::None), {}), "");
  TJobEvent progress = SerialEvent("ttyUSB0", 1, false);
  progress.Stage = TJobStage::Progress;
  EXPECT_EQ(TStationLog::LineFor(progress, {}), "");
}

// The fields in the documented order, the run after the time, and the final mark on the
// line that closes a delivery: readers of the records split on them.
TEST(StationLogLine, KeepsTheDocumentedFieldsInOrder) {
  const auto time = std::chrono::system_clock::now();
  const std::string stamp = "{\"time\":" + JsonString(LocalTimestamp(time));
  TJobEvent completed = Spooled(TJobStage::Ended, TJobOutcome::Completed);
  completed.Time = time;
  completed.Action = 4;
  completed.Job = 7;
  completed.Button = "btnLPTTest";
  completed.Program = "talven-cli";
  completed.Sha256 = "9f86d0";
  TJobEvent held = Spooled(TJobStage::Held, TJobOutcome::None);
  held.Time = time;
  held.Detail = "paper out";
  TJobEvent serial = SerialEvent("ttyUSB0", 3, false);
  serial.Time = time;
  struct TCase {
    TJobEvent Event;
    std::string Run;
    std::string Expected;  // after the time
  };
  const TCase cases[] = {
      {completed, "20261213T093001-12345",
       ",\"run\":\"20261213T093001-12345\",\"action\":4,\"job\":7,\"button\":\"btnLPTTest\",\"program\":\"talven-cli\","
       "\"interface\":\"parallel\",\"queue\":\"q2-parallel\",\"job_name\":\"并口打印\",\"bytes\":3005,\"total\":3005,"
       "\"sha256\":\"9f86d0\",\"job_id\":12,\"outcome\":\"completed\",\"final\":true}"},
      {held, "",
       ",\"action\":1,\"job\":1,\"interface\":\"parallel\",\"queue\":\"q2-parallel\",\"job_name\":\"并口打印\","
       "\"bytes\":3005,\"total\":3005,\"job_id\":12,\"outcome\":\"queue-stopped\",\"detail\":\"paper out\"}"},
      {serial, "r",
       ",\"run\":\"r\",\"action\":3,\"job\":3,\"button\":\"btnCOMTest\",\"interface\":\"serial\",\"port\":\"ttyUSB0\","
       "\"baud\":19200,\"job_name\":\"串口打印\",\"bytes\":0,\"total\":70000,\"sha256\":\"" +
           std::string(64, 'c') + "\"}"},
  };
  for (const TCase& c : cases) EXPECT_EQ(TStationLog::LineFor(c.Event, c.Run), stamp + c.Expected);
}

TEST(StationLogRun, IsNamedByItsStartAndProcessAndStaysTheSame) {
  const std::string name = TStationLog::NewRunName();
  // 20261213T093001-12345
  ASSERT_GT(name.size(), 16u) << name;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i == 8) {
      EXPECT_EQ(name[i], 'T') << name;
    } else if (i == 15) {
      EXPECT_EQ(name[i], '-') << name;
    } else {
      EXPECT_TRUE(name[i] >= '0' && name[i] <= '9') << name;
    }
  }
  EXPECT_EQ(name.substr(16), std::to_string(CurrentProcessId()));
  EXPECT_EQ(TStationLog::NewRunName(), name);
}

TEST(StationLogRotation, NamesSortInTheOrderTheFilesWereRotated) {
  using std::chrono::sys_days;
  using namespace std::chrono;
  const std::filesystem::path file = std::filesystem::path("state") / "station.jsonl";
  const auto at = sys_days{2026y / December / 13} + 1h + 30min + 1s;
  EXPECT_EQ(RotatedLogFile(file, at, 1).filename().string(), "station-20261213-013001Z.jsonl");
  EXPECT_EQ(RotatedLogFile(file, at, 2).filename().string(), "station-20261213-013001Z_002.jsonl");
  EXPECT_EQ(RotatedLogFile(file, at, 1).parent_path(), file.parent_path());
  // In the order they were made: within one second, across seconds, days and years.
  const std::vector<std::filesystem::path> order = {
      RotatedLogFile(file, at, 1),      RotatedLogFile(file, at, 2),
      RotatedLogFile(file, at, 10),     RotatedLogFile(file, at, 999),
      RotatedLogFile(file, at + 1s, 1), RotatedLogFile(file, sys_days{2027y / January / 1}, 1),
  };
  for (std::size_t i = 1; i < order.size(); ++i) {
    EXPECT_LT(order[i - 1].filename().string(), order[i].filename().string());
  }
}

// A record cut short by a crash or a power cut stays what it is; the next one starts on
// a line of its own.
TEST(StationLogFile, ANewRecordNeverJoinsAFragmentLeftInTheFile) {
  TTempFolder folder;
  const std::string fragment = "{\"time\":\"2026-12-13T09:30:01.123+08:00\",\"run\":\"earlier\",\"job\":1,\"outco";
  {
    std::ofstream out(folder / "station.jsonl", std::ios::binary);
    out << fragment;
  }
  TQueueNotifyChannel channel;
  TStationLog log({.Folder = folder.Path(), .Run = "now"}, channel, {});
  log.OnJobEvent(SerialEvent("ttyUSB0", 2, true));
  ASSERT_TRUE(log.WaitUntilWritten(30s));
  log.OnJobEvent(SerialEvent("ttyUSB0", 3, true));
  ASSERT_TRUE(log.WaitUntilWritten(30s));
  const TStationLogRead read = ReadStationLog(folder.Path());
  EXPECT_EQ(read.Bad, std::vector<std::string>{fragment});
  ASSERT_EQ(read.Lines.size(), 2u);
  EXPECT_EQ(read.Lines[0].at("job"), "2");
  EXPECT_EQ(read.Lines[1].at("job"), "3");
}

// Health as the owner hears it, on its thread.
struct THealthHeard {
  std::vector<TLogHealth> Reports;
  TStationLog::THealthHandler Handler() {
    return [this](const TLogHealth& health) { Reports.push_back(health); };
  }
};

// A home folder that cannot be written until the operator mends it: the trouble is said
// once, however often it is met again, the lines wait in order, and they are written when
// the folder works (by the retry, and with the lines that come later).
TEST(StationLogFile, ALogThatCannotBeWrittenKeepsItsLinesAndSaysSoUntilItWorks) {
  TTempFolder folder;
  WriteFile(folder / "not-a-folder", {0x00});
  TQueueNotifyChannel channel;
  THealthHeard heard;
  auto tries = std::make_shared<std::atomic<int>>(0);
  TStationLog log({.Folder = folder / "not-a-folder" / "state",
                   .Run = "r",
                   .RetryAfter = 20ms,
                   .TestHook = [tries](TLogStep step) { tries->fetch_add(step == TLogStep::Write ? 1 : 0); }},
                  channel, heard.Handler());
  log.OnJobEvent(SerialEvent("ttyUSB0", 1, false));
  ASSERT_TRUE(channel.RunUntil([&] { return !heard.Reports.empty(); }, 30s));
  EXPECT_FALSE(heard.Reports[0].Ok);
  EXPECT_NE(heard.Reports[0].Reason.find("not-a-folder"), std::string::npos) << heard.Reports[0].Reason;
  EXPECT_EQ(heard.Reports[0].Waiting, 1u);
  EXPECT_FALSE(log.WaitUntilWritten(30s));

  log.OnJobEvent(SerialEvent("ttyUSB0", 1, true));
  log.OnJobEvent(SerialEvent("ttyUSB0", 2, false));
  EXPECT_FALSE(log.WaitUntilWritten(30s));
  const int triedBefore = tries->load();
  ASSERT_TRUE(channel.RunUntil([&] { return tries->load() >= triedBefore + 5; }, 30s)) << "tried again";
  channel.Drain();
  EXPECT_EQ(heard.Reports.size(), 1u) << "the same trouble again is not said again";

  std::filesystem::remove(folder / "not-a-folder");
  ASSERT_TRUE(channel.RunUntil([&] { return heard.Reports.size() == 2; }, 30s));
  EXPECT_TRUE(heard.Reports[1].Ok);
  EXPECT_EQ(heard.Reports[1], (TLogHealth{true, "", 0}));
  log.OnJobEvent(SerialEvent("ttyUSB0", 2, true));
  ASSERT_TRUE(log.WaitUntilWritten(30s));

  const TStationLogRead read = ReadStationLog(folder / "not-a-folder" / "state");
  EXPECT_TRUE(read.Bad.empty());
  ASSERT_EQ(read.Lines.size(), 4u);
  const std::pair<const char*, const char*> expected[] = {{"1", ""}, {"1", "all-written"}, {"2", ""}, {"2", "all-written"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(read.Lines[i].at("job"), expected[i].first);
    EXPECT_EQ(read.Lines[i].contains("outcome") ? read.Lines[i].at("outcome") : "", expected[i].second);
  }
  channel.Drain();
  EXPECT_EQ(heard.Reports.size(), 2u);
}

TEST(StationLogFile, ClosingSaysHowManyLinesCouldNotBeWritten) {
  TTempFolder folder;
  WriteFile(folder / "not-a-folder", {0x00});
  TQueueNotifyChannel channel;
  TStationLog log({.Folder = folder / "not-a-folder", .Run = "r"}, channel, {});
  for (std::uint64_t job = 1; job <= 3; ++job) log.OnJobEvent(SerialEvent("ttyUSB0", job, true));
  EXPECT_EQ(log.Close(30s), 3u);
  log.OnJobEvent(SerialEvent("ttyUSB0", 4, true));
  EXPECT_EQ(log.Close(30s), 3u) << "a closed log takes no more lines";
}

// A batch that holds a final line reaches the disk before the log goes on; one of only
// start lines need not (the hook stands where fdatasync / FlushFileBuffers is called).
TEST(StationLogFile, BatchesWithAFinalLineAreFlushedToTheDisk) {
  TTempFolder folder;
  TQueueNotifyChannel channel;
  std::mutex mutex;
  std::vector<TLogStep> steps;
  TStationLog log({.Folder = folder.Path(),
                   .Run = "r",
                   .TestHook =
                       [&](TLogStep step) {
                         std::lock_guard lock(mutex);
                         steps.push_back(step);
                       }},
                  channel, {});
  log.OnJobEvent(SerialEvent("ttyUSB0", 1, false));
  ASSERT_TRUE(log.WaitUntilWritten(30s));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(steps, std::vector<TLogStep>{TLogStep::Write});
  }
  log.OnJobEvent(SerialEvent("ttyUSB0", 1, true));
  ASSERT_TRUE(log.WaitUntilWritten(30s));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(steps, (std::vector<TLogStep>{TLogStep::Write, TLogStep::Write, TLogStep::Sync}));
  }
  EXPECT_EQ(ReadStationLog(folder.Path()).Lines.size(), 2u);
}

// Whatever is thrown on the log's thread (an allocation that fails included) is trouble
// to report, with the lines kept for the next try; the program goes on.
TEST(StationLogFile, AnExceptionWhileWritingKeepsTheLinesAndIsReported) {
  struct TCase {
    const char* Name;
    std::function<void()> Throw;
    const char* Reason;
  };
  const TCase cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, "bad_alloc"},
      {"runtime_error", [] { throw std::runtime_error("the disk said no"); }, "the disk said no"},
      {"not an exception", [] { throw 42; }, "unknown error"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempFolder folder;
    TQueueNotifyChannel channel;
    THealthHeard heard;
    auto thrown = std::make_shared<std::atomic<bool>>(false);
    TStationLog log({.Folder = folder.Path(),
                     .Run = "r",
                     .RetryAfter = 20ms,
                     .TestHook =
                         [thrown, &c](TLogStep step) {
                           if (step == TLogStep::Write && !thrown->exchange(true)) c.Throw();
                         }},
                    channel, heard.Handler());
    log.OnJobEvent(SerialEvent("ttyUSB0", 1, true));
    ASSERT_TRUE(channel.RunUntil([&] { return heard.Reports.size() == 2; }, 30s));
    EXPECT_FALSE(heard.Reports[0].Ok);
    EXPECT_NE(heard.Reports[0].Reason.find(c.Reason), std::string::npos) << heard.Reports[0].Reason;
    EXPECT_EQ(heard.Reports[0].Waiting, 1u);
    EXPECT_TRUE(heard.Reports[1].Ok);
    ASSERT_TRUE(log.WaitUntilWritten(30s));
    EXPECT_EQ(ReadStationLog(folder.Path()).Lines.size(), 1u);
  }
}

// A disk that does not answer (a hung network home folder) must not hold the exit: Close
// returns at its bound with the lines not written, and the writing thread, let go later,
// finishes without the log object.
TEST(StationLogFile, ClosingIsBoundedWhenTheDiskDoesNotAnswer) {
  struct TGate {
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Entered = false;
    bool Open = false;
  };
  auto gate = std::make_shared<TGate>();
  const std::weak_ptr<TGate> watched = gate;
  TTempFolder folder;
  TQueueNotifyChannel channel;
  {
    bool handlerRan = false;
    TStationLog log({.Folder = folder.Path(),
                     .Run = "r",
                     .TestHook =
                         [gate](TLogStep step) {
                           if (step != TLogStep::Write) return;
                           std::unique_lock lock(gate->Mutex);
                           gate->Entered = true;
                           gate->Changed.notify_all();
                           gate->Changed.wait_for(lock, 120s, [&] { return gate->Open; });
                         }},
                    channel, [&handlerRan](const TLogHealth&) { handlerRan = true; });
    log.OnJobEvent(SerialEvent("ttyUSB0", 1, true));
    {
      std::unique_lock lock(gate->Mutex);
      ASSERT_TRUE(gate->Changed.wait_for(lock, 30s, [&] { return gate->Entered; }));
    }
    EXPECT_FALSE(log.WaitUntilWritten(50ms));
    EXPECT_EQ(log.Close(100ms), 1u);
    channel.Drain();
    EXPECT_FALSE(handlerRan);
  }
  {
    std::lock_guard lock(gate->Mutex);
    gate->Open = true;
  }
  gate->Changed.notify_all();
  gate.reset();
  // The thread writes its line and lets go of everything it held.
  const auto giveUp = std::chrono::steady_clock::now() + 60s;
  while (!watched.expired() && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(watched.expired()) << "the log's thread still holds its state";
  EXPECT_EQ(ReadStationLog(folder.Path()).Lines.size(), 1u);
  EXPECT_EQ(channel.Drain(), 0u) << "nothing reaches the owner after Close";
}

// The window and talven-cli, or two talven-cli runs, append to the same file at once,
// with and without rotations between their batches: every line whole, once, in order.
TEST(StationLogFile, TwoWritersAtOnceKeepEveryLineWholeAndOnce) {
  constexpr std::uint64_t kLinesEach = 3000;
  for (const std::uint64_t rotateAt : {std::uint64_t{16} * 1024 * 1024, std::uint64_t{8} * 1024}) {
    SCOPED_TRACE(rotateAt);
    TTempFolder folder;
    const auto writer = [&](const char* port) {
      TQueueNotifyChannel channel;
      TStationLog log({.Folder = folder.Path(), .Run = "test", .RotateAt = rotateAt}, channel, {});
      for (std::uint64_t job = 1; job <= kLinesEach; ++job) {
        log.OnJobEvent(SerialEvent(port, job, false));
        if (job % 10 == 0) {
          ASSERT_TRUE(log.WaitUntilWritten(60s));
        }
      }
      ASSERT_TRUE(log.WaitUntilWritten(60s));
    };
    std::thread first(writer, "ttyUSB0");
    std::thread second(writer, "ttyUSB1");
    first.join();
    second.join();
    ExpectEveryLineOnceInOrder(folder.Path(), {"ttyUSB0", "ttyUSB1"}, kLinesEach, rotateAt);
  }
}

}  // namespace
}  // namespace talven::test
