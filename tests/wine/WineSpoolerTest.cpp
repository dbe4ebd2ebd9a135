// The winspool backend end to end under Wine: Wine's winspool reaches this test's
// private scheduler through CUPS_SERVER, whose raw queues feed the job receiver. A job
// passes when its bytes arrive exactly; its name is checked where Windows would see it,
// in the StartDocPrinterW call that winspool receives (traced by Wine), not in CUPS: Wine
// 8 hands a non-ASCII title to CUPS in a buffer too short for it, a fault of Wine's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/CupsdTest.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestBytes.h"
#include "tests/wine/ProbeLines.h"
#include "tests/wine/WinspoolTrace.h"
#include "tests/wine/WineSuiteEnvironment.h"

namespace talven::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr auto kArrival = 30s;  // "eventually", on a loaded machine

class WineSpooler : public TCupsdTest {
 protected:
  void SetUp() override {
    TALVEN_SKIP_WITHOUT_WINE();
    TCupsdTest::SetUp();
    if (IsSkipped()) return;
    wine = SharedWineSuite();
  }
  void TearDown() override {
    if (wine != nullptr) TCupsdTest::TearDown();
  }

  // The Windows side, started after the scheduler so that Wine's winspool sees its queues.
  std::unique_ptr<TWineProbe> Probe(bool traceWinspool = false) {
    std::vector<std::string> environment;
    if (traceWinspool) environment.push_back("WINEDEBUG=-all,trace+winspool");
    return std::make_unique<TWineProbe>(*wine, TWineSuite::Program("winspool_probe"), environment);
  }

  // The Windows name of a file of this test.
  static std::string WindowsPath(const std::filesystem::path& path) { return "Z:" + path.string(); }

  TWineSuite* wine = nullptr;
  TTempFolder folder;
};

TEST_F(WineSpooler, JobsArriveExactlyAndWinspoolGetsTheirNamesWhole) {
  const std::uint16_t port = AddQueue("POS80");
  Bytes allValues(256);
  for (std::size_t i = 0; i < allValues.size(); ++i) allValues[i] = static_cast<std::uint8_t>(i);
  struct Case {
    std::string Name;
    Bytes Payload;
    const char* How;  // stream, buffer (both from a file) or command (from the line)
  };
  // An empty job prints nothing (Wine hands CUPS no document), and must not disturb the
  // job after it.
  const std::vector<Case> cases{
      {"并口打印", RandomBytes(3 * 1024 * 1024, 11), "stream"},
      {"Feed_Test", {0x1B, 0x4A, 0x40}, "command"},
      {"Cutter_Continuous", {}, "stream"},
      {"更新程序", RandomBytes(4096, 12), "stream"},
      {"Reset_Printer", allValues, "buffer"},
      {"BAP", {}, "buffer"},
      {"Cutter Test", {0x1D, 0x56, 0x00}, "command"},
  };

  auto probe = Probe(true);
  std::vector<Bytes> expectedJobs;
  std::vector<std::string> expectedNames;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.Name);
    const std::string how = c.How;
    TWineProbe::Fields answer;
    if (how == "command") {
      answer = probe->Ask({"command", "POS80", c.Name, ToHex(c.Payload)}, "sent");
      EXPECT_EQ(answer.at(1), std::to_string(c.Payload.size()));
    } else {
      const auto file = WriteFile(folder / ("job" + std::to_string(i) + ".bin"), c.Payload);
      answer = probe->Ask({"send", "POS80", c.Name, WindowsPath(file), how}, "sent", 120s);
      EXPECT_EQ(answer.at(1), how == "stream" ? "1" : std::to_string(c.Payload.size()));
    }
    expectedNames.push_back(c.Name);
    if (c.Payload.empty()) continue;
    expectedJobs.push_back(c.Payload);
    // Handed over is not arrived: wait for the printer to hold the job.
    ASSERT_TRUE(Receiver.WaitForJobs(expectedJobs.size(), kArrival));
  }
  ASSERT_EQ(probe->Finish(60s), 0);

  const auto jobs = Receiver.Jobs();
  ASSERT_EQ(jobs.size(), expectedJobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(jobs[i].port, port);
    EXPECT_TRUE(jobs[i].bytes == expectedJobs[i]) << "got " << jobs[i].bytes.size() << " bytes";
  }
  EXPECT_EQ(DocumentNames(probe->ErrorOutput()), expectedNames);

  // CUPS keeps the ASCII names whole.
  ASSERT_TRUE(Cupsd.WaitUntilJobsDone("POS80", expectedJobs.size(), kArrival));
  const auto recorded = Cupsd.JobNames("POS80");
  ASSERT_EQ(recorded.size(), expectedJobs.size());
  EXPECT_EQ(recorded[1], "Feed_Test");
  EXPECT_EQ(recorded[3], "Reset_Printer");
  EXPECT_EQ(recorded[4], "Cutter Test");
}

TEST_F(WineSpooler, TheSchedulersQueuesAreListed) {
  for (const char* name : {"usb_b", "LPT", "eth", "Usb_A"}) AddQueue(name);
  auto probe = Probe();
  probe->Send({"list"});
  std::vector<std::string> listed;
  for (;;) {
    const auto line = probe->Next(30s);
    ASSERT_TRUE(line) << probe->ErrorOutput();
    if (line->at(0) == "listed") {
      EXPECT_EQ(line->at(1), "0") << "no error";
      break;
    }
    ASSERT_EQ(line->at(0), "queue");
    listed.push_back(line->at(1));
  }
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"LPT", "Usb_A", "eth", "usb_b"}));
  EXPECT_EQ(probe->Finish(30s), 0);
}

TEST_F(WineSpooler, EmptyOrUnknownNamesNeverReachTheDefaultQueue) {
  AddQueue("POS80");
  Cupsd.SetDefaultQueue("POS80");
  auto probe = Probe();
  // open: opened?, error kind (1 caller error, 2 refused), call, status
  EXPECT_EQ(probe->Ask({"open", ""}, "open"), (TWineProbe::Fields{"open", "0", "1", "Open", "0"}));
  EXPECT_EQ(probe->Ask({"open", "NoSuchQueue"}, "open"), (TWineProbe::Fields{"open", "0", "2", "OpenPrinterW", "1801"}));
  EXPECT_EQ(probe->Ask({"command", "", "BAP", "1b40"}, "sent").at(1), "0");
  EXPECT_EQ(probe->Ask({"command", "NoSuchQueue", "BAP", "1b40"}, "sent").at(1), "0");
  // A job that does get through shows that nothing went before it.
  EXPECT_EQ(probe->Ask({"command", "POS80", "marker", "1b40"}, "sent").at(1), "2");
  ASSERT_TRUE(Receiver.WaitForJobs(1, kArrival));
  EXPECT_EQ(probe->Finish(30s), 0);
  ASSERT_TRUE(Cupsd.WaitUntilJobsDone("POS80", 1, kArrival));
  EXPECT_EQ(Cupsd.JobNames("POS80"), std::vector<std::string>{"marker"});
  EXPECT_EQ(Receiver.Jobs().size(), 1u);
}

TEST_F(WineSpooler, WithTheSchedulerDownNothingIsSentAndEveryCallReturns) {
  AddQueue("POS80");
  Cupsd.Stop();
  auto probe = Probe();
  EXPECT_EQ(probe->Ask({"list"}, "listed").size(), 2u);
  EXPECT_TRUE(probe->TakeEvents().empty()) << "no queue is listed";
  EXPECT_EQ(probe->Ask({"command", "POS80", "Feed_Test", "1b4a40"}, "sent").at(1), "0");
  EXPECT_EQ(probe->Finish(30s), 0);
  Cupsd.Start();  // TearDown stops it again
  EXPECT_TRUE(Receiver.Jobs().empty());
}

// A queue that prints straight to a slow port holds WritePrinter for as long as the port
// takes. The job waits for it, however long, and reaches the printer whole: a firmware
// image cut part way would leave the printer without one.
TEST_F(WineSpooler, AWriteSlowerThanTheCallLimitStillDeliversTheWholeJob) {
  AddQueue("POS80");
  auto probe = Probe();
  const Bytes firmware = RandomBytes(300'000, 21);
  const auto file = WriteFile(folder / "firmware.bin", firmware);
  // Longer than the five seconds that listing queues and status looks are allowed.
  probe->Ask({"delay", "WritePrinter", "6000"}, "delayed");
  const TWineProbe::Fields job = probe->Ask({"job", "POS80", "更新程序", WindowsPath(file)}, "job", 120s);
  ASSERT_EQ(job.size(), 5u);
  EXPECT_EQ(job[1], "1") << "opened";
  EXPECT_EQ(job[2], "1") << "ended";
  EXPECT_EQ(job[3], std::to_string(firmware.size())) << "written";
  ASSERT_TRUE(Receiver.WaitForJobs(1, kArrival)) << "the job was aborted";
  EXPECT_TRUE(Receiver.Jobs()[0].bytes == firmware) << "got " << Receiver.Jobs()[0].bytes.size() << " bytes";
  EXPECT_EQ(probe->Finish(60s), 0);
}

// Looks at a job or a queue are bounded; one that hangs gives "no answer" and holds up
// neither the next job nor, once it has ended, the next look.
TEST_F(WineSpooler, AHungStatusLookDelaysNoJob) {
  AddQueue("POS80");
  auto probe = Probe();
  probe->Ask({"delay", "GetJobW", "8000"}, "delayed");
  probe->Ask({"delay", "EnumJobsW", "8000"}, "delayed");
  // state: the job state (0 unknown), the error kind (3 unreachable)
  EXPECT_EQ(probe->Ask({"state", "POS80", "1"}, "state", 60s), (TWineProbe::Fields{"state", "0", "3"}));
  EXPECT_EQ(probe->Ask({"command", "POS80", "Feed_Test", "1b4a40"}, "sent", 60s).at(1), "3");
  EXPECT_EQ(probe->Ask({"look", "POS80"}, "look", 60s).at(1), "0") << "no answer in time";
  EXPECT_EQ(probe->Ask({"command", "POS80", "Cutter Test", "1d5600"}, "sent", 60s).at(1), "3");
  ASSERT_TRUE(Receiver.WaitForJobs(2, kArrival));
  EXPECT_EQ(Receiver.Jobs()[0].bytes, (Bytes{0x1B, 0x4A, 0x40}));
  EXPECT_EQ(Receiver.Jobs()[1].bytes, (Bytes{0x1D, 0x56, 0x00}));

  probe->Ask({"delay", "EnumJobsW", "0"}, "delayed");
  TWineProbe::Fields look;
  const auto deadline = std::chrono::steady_clock::now() + kArrival;
  while ((look = probe->Ask({"look", "POS80"}, "look", 60s)).at(1) != "1" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(look.at(1), "1") << "looks answer again once the hung one has ended";
  EXPECT_EQ(probe->Finish(60s), 0);
}

// One look at a queue: its state and the jobs it lists, a document still being written
// among them; a queue that does not exist gives no answer.
TEST_F(WineSpooler, TheWatcherSeesTheQueueAndTheJobsItLists) {
  AddQueue("POS80");
  auto probe = Probe();
  EXPECT_EQ(probe->Ask({"look", "POS80"}, "look"), (TWineProbe::Fields{"look", "1", "0", ""}));
  const std::string id = probe->Ask({"begin", "POS80", "Feed_Test"}, "begun").at(1);
  ASSERT_NE(id, "0");
  const TWineProbe::Fields open = probe->Ask({"look", "POS80"}, "look");
  EXPECT_EQ(open.at(1), "1");
  if (probe->Ask({"wine"}, "wine").at(1) == "1") {
    // Wine's EnumJobsW is a stub: it lists no job, not even one being written.
    EXPECT_EQ(open.size(), 4u) << JoinTabs(open);
  } else {
    ASSERT_EQ(open.size(), 5u) << JoinTabs(open);
    EXPECT_TRUE(open[4] == id + "=1" || open[4] == id + "=3") << "pending or processing: " << open[4];
  }
  EXPECT_EQ(probe->Ask({"end"}, "ended").at(1), "1");
  EXPECT_EQ(probe->Ask({"look", "NoSuchQueue"}, "look").at(1), "0");
  EXPECT_EQ(probe->Finish(60s), 0);
}

}  // namespace
}  // namespace talven::test
