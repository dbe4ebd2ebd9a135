#include "procedures/JobWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/RecordingSpooler.h"
#include "transport/serial/QueueNotifyChannel.h"

namespace talven {
namespace {

using namespace std::chrono_literals;

TJobEvent Named(const std::string& name) {
  TJobEvent event;
  event.JobName = name;
  event.Queue = "POS80";
  return event;
}

TJob BufferJob(const std::string& name, std::vector<std::uint8_t> bytes,
               std::function<void(const TRawJobResult&)> done = {}) {
  return {Named(name),
          [name, bytes](Spooler& spooler) { return RunBufferJob(spooler, std::string("POS80"), name, bytes); },
          std::move(done)};
}

class JobWorkerTest : public ::testing::Test {
 protected:
  JobWorkerTest() { spooler.Queues = {"POS80"}; }
  test::TRecordingSpooler spooler;
  TQueueNotifyChannel channel;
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
         [&ranOn, name](Spooler& s) {
           ranOn.push_back(std::this_thread::get_id());
           return RunBufferJob(s, std::string("POS80"), name, std::vector<std::uint8_t>{0x1F});
         },
         [&done, name, owner](const TRawJobResult& result) {
           EXPECT_EQ(std::this_thread::get_id(), owner);
           EXPECT_TRUE(result.Delivered());
           done.push_back(name);
         }}));
  }
  EXPECT_EQ(tickets, (std::vector<TJobWorker::TTicket>{1, 2, 3}));
  ASSERT_TRUE(worker.WaitUntilIdle(10s));
  EXPECT_TRUE(worker.Ended(3));
  EXPECT_TRUE(done.empty()) << "results wait for the owner's event loop";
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
  EXPECT_EQ(channel.Drain(), 1u);
  EXPECT_FALSE(reported);
}

TEST_F(JobWorkerTest, DestroyingDropsWaitingJobsAndWaitsForTheRunningOne) {
  std::atomic<bool> letGo{false};
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  std::thread release;
  {
    TJobWorker worker(spooler, channel);
    worker.Submit({Named("slow"),
                   [&](Spooler&) {
                     started = true;
                     while (!letGo) std::this_thread::sleep_for(1ms);
                     finished = true;
                     return TRawJobResult{};
                   },
                   {}});
    for (int i = 0; i < 3; ++i) worker.Submit(BufferJob("never", {0x1B}));
    while (!started) std::this_thread::sleep_for(1ms);
    release = std::thread([&] {
      std::this_thread::sleep_for(20ms);
      letGo = true;
    });
  }
  release.join();
  EXPECT_TRUE(finished) << "the running job ended before the worker went";
  EXPECT_TRUE(spooler.Jobs.empty()) << "the waiting jobs were dropped";
}

}  // namespace
}  // namespace talven
