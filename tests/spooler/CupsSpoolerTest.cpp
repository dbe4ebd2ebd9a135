#include "transport/spooler/CupsSpooler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/CupsdTest.h"
#include "transport/spooler/RawJob.h"
#include "tests/support/TestBytes.h"

namespace talven {
namespace {

using namespace std::chrono_literals;
using test::RandomBytes;
using test::StreamOf;
using test::TJobState;

constexpr auto kArrival = 20s;  // "eventually", on a loaded machine

// Runs `call` and returns how long it took.
template <typename Call>
std::chrono::steady_clock::duration Timed(Call call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::steady_clock::now() - start;
}

class CupsSpoolerTest : public test::TCupsdTest {
 protected:
  TCupsSpooler spooler;
};

TEST_F(CupsSpoolerTest, ExactBytesArriveThroughTheQueue) {
  const std::uint16_t port = AddQueue("POS80");
  const std::vector<std::uint8_t> big = RandomBytes(3 * 1024 * 1024);
  const std::vector<std::uint8_t> tiny = {0x1B, 0x40};

  TMemoryStream stream = StreamOf(big);
  EXPECT_TRUE(SendStreamToPrint(spooler, "POS80", "更新程序", stream));
  ASSERT_TRUE(Receiver.WaitForJobs(1, kArrival));
  EXPECT_EQ(SendBufferToPrint(spooler, "POS80", "Feed_Test", tiny.data(), 2), 2);
  ASSERT_TRUE(Receiver.WaitForJobs(2, kArrival));

  const auto jobs = Receiver.Jobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].port, port);
  EXPECT_TRUE(jobs[0].bytes == big) << "got " << jobs[0].bytes.size() << " bytes";
  EXPECT_EQ(jobs[1].bytes, tiny);
}

TEST_F(CupsSpoolerTest, WritesOfMixedSizesArriveInOrder) {
  // Small writes are gathered into blocks and large ones go straight through; the order
  // must survive every switch between the two (a print file, then its 5-byte trailer).
  AddQueue("POS80");
  const std::vector<std::uint8_t> bytes = RandomBytes(400000);
  const std::vector<std::size_t> sizes = {5, 70000, 3, 65536, 1, 65535, 2, 131072, 5};
  auto printer = spooler.Open("POS80");
  ASSERT_NE(printer, nullptr);
  ASSERT_TRUE(printer->StartDoc("并口打印"));
  ASSERT_TRUE(printer->StartPage());
  std::size_t offset = 0;
  for (const std::size_t size : sizes) {
    std::size_t written = 0;
    ASSERT_TRUE(printer->Write(bytes.data() + offset, size, written));
    EXPECT_EQ(written, size);
    offset += size;
  }
  EXPECT_TRUE(printer->EndPage());
  EXPECT_TRUE(printer->EndDoc());
  printer.reset();
  ASSERT_TRUE(Receiver.WaitForJobs(1, kArrival));
  EXPECT_TRUE(Receiver.Jobs()[0].bytes ==
              std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(offset)));
}

TEST_F(CupsSpoolerTest, JobsAreListedUnderTheirUtf8Names) {
  AddQueue("POS80");
  const std::vector<std::string> names = {"更新程序", "Reset_Printer", "黑块测试"};
  const std::uint8_t command[] = {0x1D, 0x56, 0x00};
  for (const std::string& name : names) {
    EXPECT_EQ(SendBufferToPrint(spooler, "POS80", name, command, 3), 3);
  }
  ASSERT_TRUE(Cupsd.WaitUntilJobsDone("POS80", names.size(), kArrival));
  EXPECT_EQ(Cupsd.JobNames("POS80"), names);
  EXPECT_EQ(Cupsd.JobStates("POS80"), std::vector<TJobState>(names.size(), TJobState::Completed));
}

TEST_F(CupsSpoolerTest, EmptyJobsAreHandedOverAndDoNotDisturbTheNextJob) {
  // A zero-length write must not end the document early. CUPS takes no empty document,
  // so an empty job ends cancelled, with nothing to send, and the caller sees success.
  AddQueue("POS80");
  TMemoryStream empty;
  EXPECT_TRUE(SendStreamToPrint(spooler, "POS80", "Cutter Test", empty));
  EXPECT_EQ(SendBufferToPrint(spooler, "POS80", "Cutter_Continuous", nullptr, 0), 0);
  const std::uint8_t command[] = {0x1D, 0x56, 0x00};
  EXPECT_EQ(SendBufferToPrint(spooler, "POS80", "Reset_Printer", command, 3), 3);
  ASSERT_TRUE(Cupsd.WaitUntilJobsDone("POS80", 3, kArrival));
  EXPECT_EQ(Cupsd.JobNames("POS80"),
            (std::vector<std::string>{"Cutter Test", "Cutter_Continuous", "Reset_Printer"}));
  EXPECT_EQ(Cupsd.JobStates("POS80"), (std::vector<TJobState>{TJobState::Canceled, TJobState::Canceled,
                                                              TJobState::Completed}));
  ASSERT_TRUE(Receiver.WaitForJobs(1, kArrival));
  const auto jobs = Receiver.Jobs();
  EXPECT_EQ(jobs.back().bytes, std::vector<std::uint8_t>(command, command + 3));
  for (const auto& job : jobs) {
    if (&job != &jobs.back()) {
      EXPECT_TRUE(job.bytes.empty());
    }
  }
}

TEST_F(CupsSpoolerTest, ListsQueuesInTheSpoolersOrder) {
  EXPECT_TRUE(spooler.ListQueues().empty());
  EXPECT_EQ(spooler.LastError().Kind, TSpoolerErrorKind::None) << spooler.LastError().Message;
  for (const char* name : {"usb_b", "LPT", "eth", "Usb_A"}) AddQueue(name);
  EXPECT_EQ(spooler.ListQueues(), (std::vector<std::string>{"eth", "LPT", "Usb_A", "usb_b"}));
}

TEST_F(CupsSpoolerTest, EmptyOrUnknownNamesNeverFallBackToTheDefaultQueue) {
  AddQueue("POS80");
  Cupsd.SetDefaultQueue("POS80");
  const std::uint8_t command[] = {0x1B, 0x40};

  EXPECT_EQ(spooler.Open(""), nullptr);
  EXPECT_EQ(spooler.LastError().Kind, TSpoolerErrorKind::CallerError);
  EXPECT_EQ(spooler.Open("NoSuchQueue"), nullptr);
  EXPECT_EQ(spooler.LastError().Kind, TSpoolerErrorKind::Refused);
  EXPECT_EQ(spooler.Open("POS80/extra"), nullptr);
  EXPECT_EQ(SendBufferToPrint(spooler, std::string(), "BAP", command, 2), 0);
  EXPECT_EQ(SendBufferToPrint(spooler, std::string("NoSuchQueue"), "BAP", command, 2), 0);

  // A job that does get through shows that nothing else went before it.
  EXPECT_EQ(SendBufferToPrint(spooler, std::string("POS80"), "marker", command, 2), 2);
  ASSERT_TRUE(Cupsd.WaitUntilJobsDone("POS80", 1, kArrival));
  EXPECT_EQ(Cupsd.JobNames("POS80"), std::vector<std::string>{"marker"});
  // The scheduler may call the job done before the receiver has seen its connection end.
  ASSERT_TRUE(Receiver.WaitForJobs(1, kArrival));
  EXPECT_EQ(Receiver.Jobs().size(), 1u);
}

TEST_F(CupsSpoolerTest, AQueueRemovedAfterListingCannotBeOpened) {
  AddQueue("POS80");
  AddQueue("Other");
  ASSERT_EQ(spooler.ListQueues(), (std::vector<std::string>{"Other", "POS80"}));
  Cupsd.RemoveQueue("POS80");
  EXPECT_EQ(spooler.Open("POS80"), nullptr);
  EXPECT_EQ(spooler.LastError().Kind, TSpoolerErrorKind::Refused);
  EXPECT_NE(spooler.Open("Other"), nullptr);
}

TEST_F(CupsSpoolerTest, AStoppedSpoolerFailsEveryCallAtOnce) {
  AddQueue("POS80");
  Cupsd.Stop();
  const std::uint8_t command[] = {0x1B, 0x40};
  TMemoryStream stream = StreamOf(RandomBytes(4096));
  const auto took = Timed([&] {
    EXPECT_TRUE(spooler.ListQueues().empty());
    EXPECT_EQ(spooler.LastError().Kind, TSpoolerErrorKind::Unreachable);
    EXPECT_EQ(spooler.Open("POS80"), nullptr);
    EXPECT_EQ(spooler.LastError().Kind, TSpoolerErrorKind::Unreachable);
    EXPECT_EQ(SendBufferToPrint(spooler, "POS80", "BAP", command, 2), 0);
    EXPECT_FALSE(SendStreamToPrint(spooler, "POS80", "BAP", stream));
  });
  EXPECT_LT(took, 5s);  // a generous bound: it takes milliseconds
  EXPECT_EQ(stream.Position(), 0u);
  // The reason says where no scheduler was found, not what the library's clean-up left
  // behind in errno ("Bad file descriptor").
  EXPECT_EQ(spooler.LastError().Message, "no print scheduler at " + Cupsd.SocketPath());

  // And it comes back with its queues.
  Cupsd.Start();
  EXPECT_EQ(spooler.ListQueues(), std::vector<std::string>{"POS80"});
  EXPECT_EQ(SendBufferToPrint(spooler, "POS80", "BAP", command, 2), 2);
  ASSERT_TRUE(Receiver.WaitForJobs(1, kArrival));
}

TEST_F(CupsSpoolerTest, AHungSpoolerLetsEveryCallReturn) {
  AddQueue("POS80");
  Cupsd.Pause();
  const std::uint8_t command[] = {0x1B, 0x40};
  TMemoryStream stream = StreamOf(RandomBytes(4096));
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"ListQueues", [&] { EXPECT_TRUE(spooler.ListQueues().empty()); }},
      {"Open", [&] { EXPECT_EQ(spooler.Open("POS80"), nullptr); }},
      {"SendBufferToPrint",
       [&] { EXPECT_EQ(SendBufferToPrint(spooler, "POS80", "BAP", command, 2), 0); }},
      {"SendStreamToPrint",
       [&] { EXPECT_FALSE(SendStreamToPrint(spooler, "POS80", "BAP", stream)); }},
  };
  for (const auto& [what, call] : calls) {
    SCOPED_TRACE(what);
    EXPECT_LT(Timed(call), 10s);
  }
  EXPECT_EQ(spooler.LastError().Kind, TSpoolerErrorKind::Unreachable);
  Cupsd.Resume();
  EXPECT_EQ(spooler.ListQueues(), std::vector<std::string>{"POS80"});
}

TEST_F(CupsSpoolerTest, AHangDuringAJobEndsTheJobWithFalse) {
  // The queue is open and the document started when the scheduler stops answering:
  // the writes fill the socket and then time out instead of blocking.
  AddQueue("POS80");
  auto printer = spooler.Open("POS80");
  ASSERT_NE(printer, nullptr);
  ASSERT_TRUE(printer->StartDoc("更新程序"));
  ASSERT_TRUE(printer->StartPage());
  Cupsd.Pause();
  const std::vector<std::uint8_t> chunk = RandomBytes(64 * 1024);
  bool failed = false;
  const auto took = Timed([&] {
    for (int i = 0; i < 512 && !failed; ++i) {  // up to 32 MiB, far above any socket buffer
      std::size_t written = 0;
      failed = !printer->Write(chunk.data(), chunk.size(), written);
    }
    printer->EndPage();
    EXPECT_FALSE(printer->EndDoc());
    printer.reset();
  });
  EXPECT_TRUE(failed);
  EXPECT_LT(took, 10s);
  Cupsd.Resume();
}

// Small writes are gathered before they go out: when the last block never reaches the
// scheduler, the job must not claim that its bytes did.
TEST_F(CupsSpoolerTest, BytesGatheredButNeverSentDoNotCountAsHandedOver) {
  AddQueue("POS80");
  auto printer = spooler.Open("POS80");
  ASSERT_NE(printer, nullptr);
  ASSERT_TRUE(printer->StartDoc("Base Parameter"));
  ASSERT_TRUE(printer->StartPage());
  const std::vector<std::uint8_t> block = RandomBytes(1000);
  std::size_t written = 0;
  ASSERT_TRUE(printer->Write(block.data(), block.size(), written));
  EXPECT_EQ(written, block.size()) << "taken, to go out with the document's end";
  Cupsd.Stop();  // the scheduler goes away before the block leaves
  printer->EndPage();
  EXPECT_FALSE(printer->EndDoc());
  EXPECT_EQ(BytesReached(*printer, written), 0u) << "none of them reached the scheduler";
}

TEST_F(CupsSpoolerTest, AJobToAPrinterThatIsDownIsAbortedAndTheQueueStaysUsable) {
  // A port nothing listens on: the printer is switched off.
  test::TJobReceiver off;
  const std::uint16_t deadPort = off.Listen();
  off.Stop();
  Cupsd.AddRawQueue("Down", deadPort);
  AddQueue("Up");

  const std::uint8_t command[] = {0x1B, 0x40};
  EXPECT_EQ(SendBufferToPrint(spooler, "Down", "Reset_Printer", command, 2), 2)
      << "the hand-over to the spooler succeeds";
  ASSERT_TRUE(Cupsd.WaitUntilJobsDone("Down", 1, 30s));
  EXPECT_EQ(Cupsd.JobStates("Down"), std::vector<TJobState>{TJobState::Aborted});

  EXPECT_EQ(SendBufferToPrint(spooler, "Up", "Reset_Printer", command, 2), 2);
  ASSERT_TRUE(Receiver.WaitForJobs(1, kArrival));
  EXPECT_EQ(Receiver.Jobs()[0].bytes, std::vector<std::uint8_t>(command, command + 2));
}

// One look asks the scheduler once for all the jobs followed on a queue, finished ones
// included; a queue that stopped says so, and its jobs print once it resumes.
TEST_F(CupsSpoolerTest, AWatcherFollowsAQueuesJobsWithOneRequestPerLook) {
  AddQueue("Up");
  test::TJobReceiver off;
  const std::uint16_t deadPort = off.Listen();
  off.Stop();
  Cupsd.AddRawQueue("Down", deadPort);
  const std::uint8_t command[] = {0x1B, 0x40};
  const auto jobOn = [&](const std::string& queue) {
    const TRawJobResult result = RunBufferJob(spooler, queue, "Reset_Printer", command);
    EXPECT_TRUE(result.Delivered());
    EXPECT_GT(result.JobId, 0);
    return result.JobId;
  };
  const std::vector<int> up = {jobOn("Up"), jobOn("Up")};
  const int down = jobOn("Down");
  ASSERT_TRUE(spooler.KeepsJobStates());
  auto watcher = spooler.WatchQueues();
  ASSERT_NE(watcher, nullptr);
  auto* cups = dynamic_cast<TCupsQueueWatcher*>(watcher.get());
  ASSERT_NE(cups, nullptr);
  // Looks until every job asked for is in a state `done` accepts.
  const auto lookUntil = [&](const std::string& queue, const std::vector<int>& ids, auto done) {
    TQueueSnapshot snapshot;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      snapshot = watcher->Look(queue, ids);
      if (snapshot.Answered && done(snapshot)) break;
      std::this_thread::sleep_for(100ms);
    }
    return snapshot;
  };
  const std::size_t before = cups->Requests();
  TQueueSnapshot snapshot = lookUntil("Up", up, [&](const TQueueSnapshot& s) {
    return s.Jobs.size() == 2 && Finished(s.Jobs.begin()->second) && Finished(s.Jobs.rbegin()->second);
  });
  EXPECT_EQ(snapshot.Jobs, (std::map<int, TSpoolerJobState>{{up[0], TSpoolerJobState::Completed},
                                                            {up[1], TSpoolerJobState::Completed}}));
  EXPECT_FALSE(snapshot.Stopped);
  const std::size_t looks = cups->Requests() - before;
  EXPECT_GE(looks, 1u);
  snapshot = lookUntil("Down", {down}, [&](const TQueueSnapshot& s) { return s.Jobs.contains(down) && Finished(s.Jobs.at(down)); });
  EXPECT_EQ(snapshot.Jobs[down], TSpoolerJobState::Aborted);

  // A job the scheduler does not know is not listed; the ones it knows still are.
  snapshot = watcher->Look("Up", {up[0], 99999});
  EXPECT_TRUE(snapshot.Answered);
  EXPECT_EQ(snapshot.Jobs.count(99999), 0u);
  EXPECT_EQ(snapshot.Jobs[up[0]], TSpoolerJobState::Completed);

  Cupsd.PauseQueue("Up");
  const int held = jobOn("Up");
  snapshot = lookUntil("Up", {held}, [](const TQueueSnapshot& s) { return s.Stopped; });
  EXPECT_TRUE(snapshot.Stopped) << "a stopped queue shows";
  EXPECT_FALSE(Finished(snapshot.Jobs[held]));
  Cupsd.PauseQueue("Up", false);
  snapshot = lookUntil("Up", {held}, [&](const TQueueSnapshot& s) { return s.Jobs.contains(held) && Finished(s.Jobs.at(held)); });
  EXPECT_EQ(snapshot.Jobs[held], TSpoolerJobState::Completed) << "the job printed once the queue resumed";
  ASSERT_TRUE(Receiver.WaitForJobs(3, kArrival));

  Cupsd.Pause();
  EXPECT_FALSE(watcher->Look("Up", {held}).Answered) << "no answer in time";
  Cupsd.Resume();
  snapshot = lookUntil("Up", {held}, [](const TQueueSnapshot&) { return true; });
  EXPECT_TRUE(snapshot.Answered) << "the connection is made again";
}

TEST_F(CupsSpoolerTest, AHandleDroppedMidJobLeavesNoJobWaiting) {
  AddQueue("POS80");
  {
    auto printer = spooler.Open("POS80");
    ASSERT_NE(printer, nullptr);
    ASSERT_TRUE(printer->StartDoc("abandoned"));
    std::size_t written = 0;
    const std::uint8_t command[] = {0x1B, 0x40};
    ASSERT_TRUE(printer->Write(command, 2, written));
  }
  ASSERT_TRUE(Cupsd.WaitUntilJobsDone("POS80", 1, kArrival));
  EXPECT_EQ(Cupsd.JobStates("POS80"), std::vector<TJobState>{TJobState::Canceled});
}

TEST_F(CupsSpoolerTest, TellsWhatStandsBehindEachQueue) {
  const std::uint16_t port = AddQueue("net");
  Cupsd.AddQueueOnDevice("usb", "usb://Example/TV-80?serial=TV8024A00917");
  Cupsd.AddQueueOnDevice("lpt", "parallel:/dev/lp0");
  Cupsd.AddQueueOnDevice("shared", "ipp://operator:secret@192.0.2.7/printers/pos");

  const TQueueDevice net = spooler.QueueDevice("net");
  EXPECT_EQ(net.Kind, TQueueDeviceKind::Network) << net.Error;
  EXPECT_EQ(net.Host, "127.0.0.1");
  EXPECT_EQ(net.Port, port);
  EXPECT_EQ(spooler.QueueDevice("usb").Kind, TQueueDeviceKind::Usb);
  EXPECT_EQ(spooler.QueueDevice("lpt").Kind, TQueueDeviceKind::Parallel);
  const TQueueDevice shared = spooler.QueueDevice("shared");
  EXPECT_EQ(shared.Kind, TQueueDeviceKind::Other);
  EXPECT_EQ(shared.Description.find("secret"), std::string::npos) << shared.Description;

  const TQueueDevice missing = spooler.QueueDevice("no-such-queue");
  EXPECT_EQ(missing.Kind, TQueueDeviceKind::Unknown);
  EXPECT_FALSE(missing.Error.empty());
  EXPECT_EQ(spooler.QueueDevice("").Kind, TQueueDeviceKind::Unknown) << "no default queue in its place";
  Cupsd.Stop();
  const auto took = Timed([&] { EXPECT_EQ(spooler.QueueDevice("net").Kind, TQueueDeviceKind::Unknown); });
  EXPECT_LT(took, 10s) << "bounded with the spooler down";
}

}  // namespace
}  // namespace talven
