#include "procedures/JobFollower.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "transport/serial/QueueNotifyChannel.h"

namespace talven {
namespace {

using namespace std::chrono_literals;

// A spooler whose queues say what the test sets, and which records every look. Its
// looks can be made to hang, as a stopped scheduler's do.
class TWatchedSpooler final : public Spooler {
 public:
  struct TLook {
    std::string Queue;
    std::vector<int> Ids;
  };

  std::vector<std::string> ListQueues() override { return {}; }
  std::unique_ptr<PrinterHandle> Open(const std::string&) override { return nullptr; }
  bool KeepsJobStates() const override { return true; }
  std::unique_ptr<QueueWatcher> WatchQueues() override { return std::make_unique<TWatcher>(shared_); }

  void Set(const std::string& queue, TQueueSnapshot snapshot) {
    std::lock_guard lock(shared_->Mutex);
    shared_->Queues[queue] = std::move(snapshot);
  }
  void Hang(bool hang) {
    std::lock_guard lock(shared_->Mutex);
    shared_->Hung = hang;
    shared_->Changed.notify_all();
  }
  std::vector<TLook> Looks() const {
    std::lock_guard lock(shared_->Mutex);
    return shared_->Looks;
  }

 private:
  struct TShared {
    mutable std::mutex Mutex;
    mutable std::condition_variable Changed;
    std::map<std::string, TQueueSnapshot> Queues;
    std::vector<TLook> Looks;
    bool Hung = false;
  };
  class TWatcher final : public QueueWatcher {
   public:
    explicit TWatcher(std::shared_ptr<TShared> shared) : shared_(std::move(shared)) {}
    TQueueSnapshot Look(const std::string& queue, const std::vector<int>& ids) override {
      std::unique_lock lock(shared_->Mutex);
      shared_->Looks.push_back({queue, ids});
      shared_->Changed.notify_all();
      shared_->Changed.wait(lock, [&] { return !shared_->Hung; });
      const auto found = shared_->Queues.find(queue);
      return found == shared_->Queues.end() ? TQueueSnapshot{} : found->second;
    }

   private:
    std::shared_ptr<TShared> shared_;
  };
  std::shared_ptr<TShared> shared_ = std::make_shared<TShared>();
};

struct TEventLog final : TJobEventSink {
  void OnJobEvent(const TJobEvent& event) override { Events.push_back(event); }
  const TJobEvent* Final(int jobId) const {
    for (const TJobEvent& event : Events) {
      if (event.JobId == jobId && IsFinal(event)) return &event;
    }
    return nullptr;
  }
  std::vector<TJobEvent> Events;
};

TJobEvent SentJob(const std::string& queue, int jobId) {
  TJobEvent event;
  event.Queue = queue;
  event.JobId = jobId;
  event.Job = static_cast<std::uint64_t>(jobId);
  event.JobName = "Cutter_Continuous";
  event.Stage = TJobStage::Sent;
  return event;
}

TQueueSnapshot Answer(std::map<int, TSpoolerJobState> jobs, bool stopped = false, std::string reason = {}) {
  TQueueSnapshot snapshot;
  snapshot.Answered = true;
  snapshot.Stopped = stopped;
  snapshot.Reason = std::move(reason);
  snapshot.Jobs = std::move(jobs);
  return snapshot;
}

class JobFollowerTest : public ::testing::Test {
 protected:
  TWatchedSpooler spooler;
  TQueueNotifyChannel channel;
  TEventLog log;
};

// The continuous cutter test behind a printer that is off leaves hundreds of jobs
// waiting: the spooler is still asked once per queue per look, for all of them at once.
TEST_F(JobFollowerTest, EachLookAsksOncePerQueueHoweverManyJobsWait) {
  std::map<int, TSpoolerJobState> pending;
  for (int id = 1; id <= 200; ++id) pending[id] = TSpoolerJobState::Pending;
  spooler.Set("1-firmware", Answer(pending));
  spooler.Set("2-parallel", Answer({{1001, TSpoolerJobState::Processing}}));
  TJobFollower follower(spooler, channel, log, {60s, 20ms});
  follower.Follow(SentJob("2-parallel", 1001));
  for (int id = 1; id <= 200; ++id) follower.Follow(SentJob("1-firmware", id));
  // Looks made while the jobs were still being handed over may ask for fewer; every
  // look after the first one that asked for all of them must ask for all of them.
  std::vector<TWatchedSpooler::TLook> looks;
  std::size_t first = 0;
  ASSERT_TRUE(channel.RunUntil(
      [&] {
        looks = spooler.Looks();
        for (first = 0; first < looks.size(); ++first) {
          if (looks[first].Queue == "1-firmware" && looks[first].Ids.size() == 200) break;
        }
        return looks.size() >= first + 10;
      },
      30s));
  std::map<std::string, std::size_t> perQueue;
  for (std::size_t i = first; i < looks.size(); ++i) {
    const auto& look = looks[i];
    ++perQueue[look.Queue];
    if (look.Queue == "1-firmware" && look.Ids.size() == 200) continue;
    if (look.Queue == "2-parallel" && look.Ids == std::vector<int>{1001}) continue;
    ADD_FAILURE() << "a look at " << look.Queue << " for " << look.Ids.size() << " job(s)";
  }
  // Looks go queue by queue, so neither queue is asked twice before the other once.
  const std::size_t firmware = perQueue["1-firmware"];
  const std::size_t parallel = perQueue["2-parallel"];
  EXPECT_LE(firmware > parallel ? firmware - parallel : parallel - firmware, 1u);
  EXPECT_EQ(follower.Following(), 201u);
}

// A queue that stops (paper out) is shown, and its job is followed on: it prints once
// the queue resumes.
TEST_F(JobFollowerTest, AStoppedQueueIsShownAndItsJobFollowedUntilItPrints) {
  spooler.Set("1-firmware", Answer({{7, TSpoolerJobState::Pending}}, true, "media-empty"));
  TJobFollower follower(spooler, channel, log, {60s, 20ms});
  follower.Follow(SentJob("1-firmware", 7));
  ASSERT_TRUE(channel.RunUntil([&] { return !log.Events.empty(); }, 30s));
  EXPECT_EQ(log.Events[0].Stage, TJobStage::Held);
  EXPECT_EQ(log.Events[0].Detail, "media-empty");
  EXPECT_EQ(follower.Following(), 1u) << "a stopped queue is no end";

  spooler.Set("1-firmware", Answer({{7, TSpoolerJobState::Processing}}));
  ASSERT_TRUE(channel.RunUntil([&] { return log.Events.size() >= 2; }, 30s));
  EXPECT_EQ(log.Events[1].Stage, TJobStage::Sent) << "the queue resumed";
  spooler.Set("1-firmware", Answer({{7, TSpoolerJobState::Completed}}));
  ASSERT_TRUE(channel.RunUntil([&] { return log.Final(7) != nullptr; }, 30s));
  EXPECT_EQ(log.Final(7)->Outcome, TJobOutcome::Completed);
  EXPECT_EQ(log.Events.size(), 3u);
}

TEST_F(JobFollowerTest, EachEndOfAJobIsReportedOnceAndAJobNoLongerListedEndsSent) {
  spooler.Set("q", Answer({{1, TSpoolerJobState::Completed}, {2, TSpoolerJobState::Aborted},
                           {3, TSpoolerJobState::Cancelled}}));
  TJobFollower follower(spooler, channel, log, {60s, 20ms});
  for (const int id : {1, 2, 3, 4}) follower.Follow(SentJob("q", id));
  ASSERT_TRUE(follower.WaitUntilNothingFollowed(30s));
  channel.Drain();
  ASSERT_EQ(log.Events.size(), 4u);
  EXPECT_EQ(log.Final(1)->Outcome, TJobOutcome::Completed);
  EXPECT_EQ(log.Final(2)->Outcome, TJobOutcome::Aborted);
  EXPECT_EQ(log.Final(3)->Outcome, TJobOutcome::Cancelled);
  EXPECT_EQ(log.Final(4)->Outcome, TJobOutcome::Sent) << "gone without a word of how";
}

// Behind a hung scheduler a look never returns: the jobs still end when their limit
// passes, as still waiting (or stopped, in a queue seen stopped).
TEST_F(JobFollowerTest, BehindAHungSchedulerJobsStillEndAtTheirLimit) {
  spooler.Set("q", Answer({{1, TSpoolerJobState::Pending}, {2, TSpoolerJobState::Pending}}, true));
  TJobFollower follower(spooler, channel, log, {400ms, 50ms});
  follower.Follow(SentJob("q", 1));
  ASSERT_TRUE(channel.RunUntil([&] { return !log.Events.empty(); }, 30s)) << "job 1 seen in a stopped queue";
  spooler.Hang(true);
  follower.Follow(SentJob("q", 2));
  ASSERT_TRUE(channel.RunUntil([&] { return log.Final(1) != nullptr && log.Final(2) != nullptr; }, 30s));
  EXPECT_EQ(log.Final(1)->Outcome, TJobOutcome::Stopped);
  EXPECT_EQ(log.Final(2)->Outcome, TJobOutcome::StillWaiting);
  spooler.Hang(false);
}

TEST_F(JobFollowerTest, AtTheProgramsEndEveryJobStillFollowedGetsItsFinalEvent) {
  spooler.Set("q", Answer({{1, TSpoolerJobState::Pending}, {2, TSpoolerJobState::Pending}}));
  TJobFollower follower(spooler, channel, log, {60s, 10min});
  follower.Follow(SentJob("q", 1));
  follower.Follow(SentJob("q", 2));
  spooler.Set("q", Answer({{1, TSpoolerJobState::Completed}, {2, TSpoolerJobState::Pending}}));
  follower.Finish(10s);
  channel.Drain();
  ASSERT_EQ(log.Events.size(), 2u);
  EXPECT_EQ(log.Final(1)->Outcome, TJobOutcome::Completed) << "the last look told it";
  EXPECT_EQ(log.Final(2)->Outcome, TJobOutcome::StillWaiting);
  follower.Follow(SentJob("q", 3));
  channel.Drain();
  ASSERT_NE(log.Final(3), nullptr) << "a job handed over after the end ends at once";
  EXPECT_EQ(follower.Following(), 0u);
}

}  // namespace
}  // namespace talven
