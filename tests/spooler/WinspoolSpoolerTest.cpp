// The winspool backend where no print server is needed: names it must refuse itself,
// and how a refusal of the spooler is reported. Jobs that reach a queue are tested end
// to end from the Linux build (tests/wine), with a scheduler behind Wine's winspool.
#include "transport/spooler/WinspoolSpooler.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winspool.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "transport/spooler/RawJob.h"

namespace talven {
namespace {

TEST(WinspoolSpooler, NamesThatWouldOpenSomethingElseAreRefusedWithoutAsking) {
  struct Case {
    const char* Name;
    const char* Why;
  };
  // Empty opens the print server itself; ",Job 1", ",XcvPort" and the like open a job,
  // a port or a monitor of a queue.
  const std::vector<Case> cases{{"", "empty queue name"},
                                {"POS80,Job 12", "not a queue name"},
                                {",XcvMonitor Local Port", "not a queue name"}};
  TWinspoolSpooler spooler;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(spooler.Open(c.Name), nullptr);
    EXPECT_EQ(spooler.LastError().Kind, TSpoolerErrorKind::CallerError);
    EXPECT_EQ(spooler.LastError().Message, c.Why);
  }
  const std::uint8_t command[] = {0x1B, 0x40};
  EXPECT_EQ(SendBufferToPrint(spooler, std::string(), "BAP", command, 2), 0);
}

TEST(WinspoolSpooler, AnUnknownQueueIsRefusedByTheSpoolerWithItsReason) {
  TWinspoolSpooler spooler;
  EXPECT_EQ(spooler.Open("Talven No Such Queue 并口"), nullptr);
  const TSpoolerError& error = spooler.LastError();
  EXPECT_EQ(error.Kind, TSpoolerErrorKind::Refused);
  EXPECT_EQ(error.Call, "OpenPrinterW");
  EXPECT_EQ(error.Status, 1801) << "ERROR_INVALID_PRINTER_NAME";
  EXPECT_FALSE(error.Message.empty());
}

// Looking up what stands behind a queue: a queue that is not there is the station's
// matter; a print server that refuses or does not answer is the spooler failing, with
// the real cause. Wine reaches no print server: what a real Windows station gives for a
// connection whose server is down (the error, how long OpenPrinterW takes) only a
// station can show.
TEST(WinspoolSpooler, AQueuesDeviceLookUpTellsAMissingQueueFromAFailingSpooler) {
  TWinspoolSpooler spooler;
  const TQueueDevice missing = spooler.QueueDevice("Talven No Such Queue 并口");
  EXPECT_EQ(missing.Kind, TQueueDeviceKind::Unknown);
  EXPECT_TRUE(missing.Error.starts_with("OpenPrinterW: ")) << missing.Error;
  EXPECT_FALSE(missing.SpoolerFailed);

  const TQueueDevice server = spooler.QueueDevice("\\\\talven-no-such-server.invalid\\POS80");
  EXPECT_EQ(server.Kind, TQueueDeviceKind::Unknown);
  EXPECT_TRUE(server.Error.starts_with("OpenPrinterW: ")) << server.Error;
  EXPECT_TRUE(server.SpoolerFailed) << "a print server that cannot open its queue";
}

// A spooler call that does not come back, as with a print server that went down: made
// to hang before OpenPrinterW, where the real one hangs.
struct THungSpooler {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::shared_ptr<std::atomic<bool>> started = std::make_shared<std::atomic<bool>>(false);
  TWinspoolOptions Options(std::chrono::milliseconds limit) {
    TWinspoolOptions options;
    options.CallLimit = limit;
    options.BeforeCall = [released = released, started = started](const char* call) {
      if (std::string(call) != "OpenPrinterW") return;
      *started = true;
      released.wait();
    };
    return options;
  }
  ~THungSpooler() { release.set_value(); }
};

TEST(WinspoolSpooler, AQueuesDeviceLookUpThatHangsFailsOnTheSpoolerAtItsLimit) {
  THungSpooler hung;
  TWinspoolSpooler spooler(hung.Options(std::chrono::milliseconds(300)));
  const TQueueDevice device = spooler.QueueDevice("POS80");
  EXPECT_EQ(device.Kind, TQueueDeviceKind::Unknown);
  EXPECT_EQ(device.Error, "the spooler gave no answer within 300 ms");
  EXPECT_TRUE(device.SpoolerFailed);
}

// Closing the window or signing out during such a look-up: the caller goes at the stop,
// long before the limit, and nothing waits for the hung call on the way out.
TEST(WinspoolSpooler, AQueuesDeviceLookUpThatHangsEndsAtTheStop) {
  THungSpooler hung;
  TWinspoolSpooler spooler(hung.Options(std::chrono::seconds(60)));
  const auto start = std::chrono::steady_clock::now();
  const TQueueDevice device = spooler.QueueDevice("POS80", [started = hung.started] { return started->load(); });
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "held until the limit";
  EXPECT_EQ(device.Kind, TQueueDeviceKind::Unknown);
  EXPECT_EQ(device.Error, "stopped before the spooler answered");
  EXPECT_FALSE(device.SpoolerFailed) << "the spooler did not fail: the reading was stopped";
}

TEST(WinspoolSpooler, ListingQueuesSucceedsWithWhateverTheSpoolerHas) {
  TWinspoolSpooler spooler;
  const std::vector<std::string> queues = spooler.ListQueues();
  EXPECT_EQ(spooler.LastError().Kind, TSpoolerErrorKind::None) << spooler.LastError().Message;
  for (const std::string& queue : queues) EXPECT_FALSE(queue.empty());
}

// Windows sets several bits at once; what they mean together decides. A printed job that
// Windows is removing is printed; a printer that is not ready holds the job, which
// prints once it is (Stopped is no end).
TEST(WinspoolSpooler, AJobsStatusWordTellsWhereItStands) {
  using S = TSpoolerJobState;
  struct Case {
    unsigned long Status;
    TSpoolerJobState State;
  };
  const std::vector<Case> cases{
      {0, S::Pending},
      {JOB_STATUS_SPOOLING, S::Pending},
      {JOB_STATUS_PRINTING, S::Processing},
      {JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING, S::Processing},
      {JOB_STATUS_PAUSED, S::Held},
      {JOB_STATUS_PRINTED, S::Completed},
      {JOB_STATUS_COMPLETE, S::Completed},
      {JOB_STATUS_PRINTED | JOB_STATUS_DELETING, S::Completed},
      {JOB_STATUS_COMPLETE | JOB_STATUS_DELETING, S::Completed},
      {JOB_STATUS_PRINTED | JOB_STATUS_DELETED, S::Completed},
      {JOB_STATUS_DELETING, S::Cancelled},
      {JOB_STATUS_DELETED, S::Cancelled},
      {JOB_STATUS_DELETING | JOB_STATUS_ERROR, S::Cancelled},
      {JOB_STATUS_DELETING | JOB_STATUS_PRINTING, S::Cancelled},
      {JOB_STATUS_ERROR, S::Stopped},
      {JOB_STATUS_OFFLINE, S::Stopped},
      {JOB_STATUS_PAPEROUT, S::Stopped},
      {JOB_STATUS_USER_INTERVENTION, S::Stopped},
      {JOB_STATUS_BLOCKED_DEVQ, S::Stopped},
      {JOB_STATUS_PRINTING | JOB_STATUS_OFFLINE, S::Stopped},
      {JOB_STATUS_PRINTING | JOB_STATUS_PAPEROUT | JOB_STATUS_ERROR, S::Stopped},
      {JOB_STATUS_PAUSED | JOB_STATUS_ERROR, S::Stopped},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JobStateFromStatus(c.Status), c.State) << std::hex << c.Status;
    EXPECT_EQ(Finished(JobStateFromStatus(c.Status)), c.State == S::Completed || c.State == S::Cancelled)
        << std::hex << c.Status;
  }
}

TEST(WinspoolSpooler, APrinterThatHoldsItsJobsSaysWhy) {
  struct Case {
    unsigned long Status;
    unsigned long Attributes;
    const char* Reason;
  };
  const std::vector<Case> cases{
      {0, 0, ""},
      {PRINTER_STATUS_BUSY | PRINTER_STATUS_PRINTING, 0, ""},
      {PRINTER_STATUS_PAUSED, 0, "paused"},
      {PRINTER_STATUS_PAPER_OUT | PRINTER_STATUS_ERROR, 0, "error, paper out"},
      {PRINTER_STATUS_OFFLINE, 0, "offline"},
      {PRINTER_STATUS_USER_INTERVENTION | PRINTER_STATUS_DOOR_OPEN, 0, "door open, user intervention"},
      {0, PRINTER_ATTRIBUTE_WORK_OFFLINE, "used offline"},
  };
  for (const Case& c : cases) EXPECT_EQ(PrinterStopReason(c.Status, c.Attributes), c.Reason) << std::hex << c.Status;
}

TEST(WinspoolSpooler, AJobOfAQueueThatDoesNotExistHasNoState) {
  TWinspoolSpooler spooler;
  EXPECT_TRUE(spooler.KeepsJobStates());
  EXPECT_EQ(spooler.JobState("talven-no-such-queue", 1), TSpoolerJobState::Unknown);
  EXPECT_EQ(spooler.LastError().Call, "OpenPrinterW");
  EXPECT_EQ(spooler.JobState("", 1), TSpoolerJobState::Unknown);
}

}  // namespace
}  // namespace talven
