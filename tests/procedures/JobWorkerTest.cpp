/*
 * Tests for the job worker: jobs run one at a time, in submission order, on a thread other than
 * the owner's, and their results and events reach the owner only when it drains the notify
 * channel. Named and BufferJob build jobs for the single queue POS80. TEventLog keeps every event
 * the worker reports. TGate and GatedJob hold a job halfway through its transfer, so each test can
 * destroy the worker, or stop it once or twice, while a job is still running.
 */
#include "procedures/JobWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <condition_variable>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/RecordingSpooler.h"
#include "transport/serial/QueueNotifyChannel.h"

namespace talven {
namespace {

using namespace std::chrono_literals;

// The job number defaults to 0; tests that read final events by job pass their own numbers, so
// each job can be told apart.
TJobEvent Named(const std::string& name, std::uint64_t job = 0) {
  TJobEvent event;
  event.JobName = name;
  event.Queue = "POS80";
  event.Job = job;
  return event;
}

TJob BufferJob(const std::string& name, std::vector<std::uint8_t> bytes,
               std::function<void(const TRawJobResult&)> done = {}, std::uint64_t job = 0) {
  // Name and bytes are captured by value, so the job still has its data after BufferJob returns.
  // Passing the progress lets the worker see how many bytes have gone out while the job runs.
  return {Named(name, job),
          [name, bytes](Spooler& spooler, TJobProgress& progress) {
            return RunBufferJob(spooler, std::string("POS80"), name, bytes, &progress);
          },
          std::move(done)};
}

// Every event, in the order the owner's thread heard them.
struct TEventLog final : TJobEventSink {
  void OnJobEvent(const TJobEvent& event) override { Events.push_back(event); }
  // Keeps only the final events of one job. Each test expects exactly one, so a doubled or missing
  // final outcome shows up here.
  std::vector<TJobEvent> Finals(std::uint64_t job) const {
    std::vector<TJobEvent> finals;
    for (const TJobEvent& event : Events) {
      if (event.Job == job && IsFinal(event)) finals.push_back(event);
    }
    return finals;
  }
  std::vector<TJobEvent> Events;
};

// A job that holds the worker until the test lets it go, as a spooler call that takes
// its time does.
class TGate {
 public:
  // Sets entered and notifies before waiting, so WaitUntilEntered wakes while the job stays
  // blocked. The predicate also covers an Open that came first.
  void Enter() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void WaitUntilEntered() {
    std::unique_lock lock(mutex_);
    // A failing ASSERT returns only from this helper. The 30 s bound stops a job that never
    // started from hanging the test.
    ASSERT_TRUE(changed_.wait_for(lock, 30s, [this] { return entered_; }));
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

// Hands the spooler half of a job over, then waits at the gate before the rest, as a
// firmware download behind a slow spooler does.
TJob GatedJob(const std::string& name, std::uint64_t job, TGate& gate, std::atomic<bool>* returned = nullptr) {
  return {Named(name, job),
          [&gate, name, returned](Spooler& spooler, TJobProgress& progress) {
            TRawJobResult result;
            // 1000 is the two halves of 500 bytes each.
            result.Size = 1000;
            auto printer = spooler.Open("POS80");
            result.Opened = printer != nullptr;
            if (!printer || !printer->StartDoc(name) || !printer->StartPage()) return result;
            const std::vector<std::uint8_t> half(500, 0x55);
            printer->Write(half.data(), half.size(), result.Written);
            // Publishing 500 before blocking is what lets a worker that gives up the job report
            // 500 bytes reached.
            progress = result.Written;
            gate.Enter();
            std::size_t written = 0;
            printer->Write(half.data(), half.size(), written);
            result.Written += written;
            progress = result.Written;
            printer->EndPage();
            result.Ended = printer->EndDoc();
            // Set only after EndDoc, so the test knows the job has fully returned.
            if (returned != nullptr) *returned = true;
            return result;
          },
          {}};
}

class JobWorkerTest : public ::testing::Test {
 protected:
  // The only queue the recording spooler knows, matching the queue Named puts on every event.
  JobWorkerTest() { spooler.Queues = {"POS80"}; }
  test::TRecordingSpooler spooler;
  TQueueNotifyChannel channel;
  TEventLog log;
};

TEST_F(JobWorkerTest, JobsRunInOrderOffTheOwnersThreadAndReportBackOnIt) {
  TJobWorker worker(spooler, channel);
  const std::thread::id owner = std::this_thread::get_id();
  std::vector<std::thread::id> ranOn;
  std::vector<std::string> done;
  std::vector<TJobWorker::TTicket> tickets;
  for (const char* name : {"Base Parameter", "PNPA", "BAP"}) {
    tickets.push_back(worker.Submit(
        {Named(name),
         [&ranOn, name](Spooler& s, TJobProgress&) {
           ranOn.push_back(std::this_thread::get_id());
           return RunBufferJob(s, std::string("POS80"), name, std::vector<std::uint8_t>{0x1F});
         },
         [&done, name, owner](const TRawJobResult& result) {
           EXPECT_EQ(std::this_thread::get_id(), owner);
           EXPECT_TRUE(result.Delivered());
           done.push_back(name);
         }}));
  }
  // Tickets count from 1 in submission order.
  EXPECT_EQ(tickets, (std::vector<TJobWorker::TTicket>{1, 2, 3}));
  ASSERT_TRUE(worker.WaitUntilIdle(10s));
  EXPECT_TRUE(worker.Ended(3));
  EXPECT_TRUE(done.empty()) << "results wait for the owner's event loop";
  // Draining runs the posted done callbacks on this thread, which is why the owner-thread check
  // inside them passes.
  channel.Drain();
  EXPECT_EQ(done, (std::vector<std::string>{"Base Parameter", "PNPA", "BAP"}));
  ASSERT_EQ(ranOn.size(), 3u);
  for (const auto& id : ranOn) EXPECT_NE(id, owner);
  ASSERT_EQ(spooler.Jobs.size(), 3u);
  EXPECT_EQ(spooler.Jobs[2].Name, "BAP");
}

TEST_F(JobWorkerTest, ResultsOfAWorkerThatIsGoneAreDropped) {
  bool reported = false;
  {
    TJobWorker worker(spooler, channel);
    worker.Submit(BufferJob("Feed_Test", {0x0D, 0x0A}, [&](const TRawJobResult&) { reported = true; }));
    ASSERT_TRUE(worker.WaitUntilIdle(10s));
  }
  // The result was still posted to the channel, but the worker is gone, so draining discards it
  // without calling the callback.
  EXPECT_EQ(channel.Drain(), 1u);
  EXPECT_FALSE(reported);
}

TEST_F(JobWorkerTest, DestroyingDropsWaitingJobsAndWaitsForTheRunningOne) {
  TGate gate;
  std::thread release;
  {
    TJobWorker worker(spooler, channel);
    worker.Submit(GatedJob("slow", 1, gate));
    // These three jobs sit behind the gated one and should never reach the spooler.
    for (int i = 0; i < 3; ++i) worker.Submit(BufferJob("never", {0x1B}));
    gate.WaitUntilEntered();
    // The gate opens from another thread after 20 ms, while the worker's destructor at the end of
    // this scope is already waiting for the running job.
    release = std::thread([&] {
      std::this_thread::sleep_for(20ms);
      gate.Open();
    });
  }
  release.join();
  ASSERT_EQ(spooler.Jobs.size(), 1u) << "the waiting jobs were dropped";
  EXPECT_EQ(spooler.Jobs[0].Bytes.size(), 1000u) << "the running job ended before the worker went";
}

// A stop (Ctrl-C) while a job is being handed over: that job goes out whole, the ones
// behind it are not sent, and each of them says so exactly once.
TEST_F(JobWorkerTest, AStopFinishesTheRunningJobAndEndsTheWaitingOnesUnsent) {
  TGate gate;
  TJobWorker worker(spooler, channel, &log);
  worker.Submit(GatedJob("更新程序", 1, gate));
  worker.Submit(BufferJob("PNPA", {0x1F, 0x72, 0x00}, {}, 2));
  worker.Submit(BufferJob("BAP", {0x1F, 0x74, 0x00}, {}, 3));
  gate.WaitUntilEntered();
  std::thread release([&] {
    std::this_thread::sleep_for(50ms);
    gate.Open();
  });
  // With the predicate returning false, the running job is finished and only the waiting jobs come
  // back as undelivered, each with its name and queue. The next test returns true and gives the
  // running job up.
  const std::vector<TJobNote> undelivered = worker.Finish(TJobsAtEnd::DeliverRunning, [] { return false; });
  release.join();
  channel.Drain();

  EXPECT_EQ(undelivered, (std::vector<TJobNote>{{"PNPA", "POS80"}, {"BAP", "POS80"}}));
  ASSERT_EQ(spooler.Jobs.size(), 1u);
  EXPECT_EQ(spooler.Jobs[0].Bytes.size(), 1000u) << "the firmware went out whole";
  ASSERT_EQ(log.Finals(1).size(), 1u);
  EXPECT_EQ(log.Finals(1)[0].Outcome, TJobOutcome::Sent);
  EXPECT_EQ(log.Finals(1)[0].Bytes, 1000u);
  for (const std::uint64_t job : {2u, 3u}) {
    ASSERT_EQ(log.Finals(job).size(), 1u) << job;
    EXPECT_EQ(log.Finals(job)[0].Outcome, TJobOutcome::NotSent);
  }
  // A ticket of 0 is how a refused submission shows.
  EXPECT_EQ(worker.Submit(BufferJob("late", {0x1B})), 0u) << "nothing is taken once finishing began";
}

// A second stop gives up the job being handed over: it ends once, as failed with the
// bytes the spooler had, and its own result, arriving later, adds nothing.
TEST_F(JobWorkerTest, ASecondStopGivesUpTheRunningJobWithOneFinalEvent) {
  TGate gate;
  std::atomic<bool> returned{false};
  TJobWorker worker(spooler, channel, &log);
  worker.Submit(GatedJob("更新程序", 1, gate, &returned));
  worker.Submit(BufferJob("Reset_Printer", {0x1F, 0x72}, {}, 2));
  gate.WaitUntilEntered();
  // Returning true gives up the running job, so it is listed as undelivered along with the waiting
  // one.
  const std::vector<TJobNote> undelivered = worker.Finish(TJobsAtEnd::DeliverAll, [] { return true; });
  // The gate opens only after Finish has returned, so the job finishes writing on the worker
  // thread after it was given up.
  gate.Open();
  // The job's own result, were it reported, follows its return within microseconds.
  ASSERT_TRUE(channel.RunUntil([&] { return returned.load(); }, 30s));
  // Extra time for any late result to arrive; the single final event for job 1 must still stand
  // afterwards.
  channel.RunFor(200ms);

  EXPECT_EQ(undelivered, (std::vector<TJobNote>{{"更新程序", "POS80"}, {"Reset_Printer", "POS80"}}));
  ASSERT_EQ(log.Finals(1).size(), 1u) << "one job, one final outcome";
  EXPECT_EQ(log.Finals(1)[0].Outcome, TJobOutcome::Failed);
  // 500 comes from the progress the job published before it blocked at the gate.
  EXPECT_EQ(log.Finals(1)[0].Bytes, 500u) << "what reached the spooler when it was given up";
  ASSERT_EQ(log.Finals(2).size(), 1u);
  EXPECT_EQ(log.Finals(2)[0].Outcome, TJobOutcome::NotSent);
}

TEST_F(JobWorkerTest, AJobThatThrowsFailsAloneAndTheWorkerGoesOn) {
  TJobWorker worker(spooler, channel, &log);
  // The job throws instead of returning a result; it must end as Failed while the job behind it
  // still runs.
  worker.Submit({Named("broken", 1), [](Spooler&, TJobProgress&) -> TRawJobResult { throw std::bad_alloc(); }, {}});
  worker.Submit(BufferJob("Feed_Test", {0x0D, 0x0A}, {}, 2));
  ASSERT_TRUE(worker.WaitUntilIdle(10s));
  channel.Drain();
  ASSERT_EQ(log.Finals(1).size(), 1u);
  EXPECT_EQ(log.Finals(1)[0].Outcome, TJobOutcome::Failed);
  EXPECT_NE(log.Finals(1)[0].Detail.find("internal error"), std::string::npos) << log.Finals(1)[0].Detail;
  ASSERT_EQ(log.Finals(2).size(), 1u);
  EXPECT_EQ(log.Finals(2)[0].Outcome, TJobOutcome::Sent);
  // Only Feed_Test reached the spooler, because the thrown job opened nothing.
  EXPECT_EQ(spooler.Jobs.size(), 1u);
}

}  // namespace
}  // namespace talven
