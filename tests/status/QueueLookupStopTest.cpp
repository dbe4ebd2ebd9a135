// A reading through a queue whose spooler does not answer (a print server that is down)
// ends at the stop, when the window closes or the operator signs out, as a stopped
// reading, and hands the stop to the spooler's look-up.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "status/ReadPrinter.h"
#include "transport/spooler/Spooler.h"

namespace talven {
namespace {

// A spooler whose look-up of a queue's device waits for the stop, as one that hangs
// would be left behind on it.
class THungLookupSpooler : public Spooler {
 public:
  std::vector<std::string> ListQueues() override { return {"POS80"}; }
  std::unique_ptr<PrinterHandle> Open(const std::string&) override { return nullptr; }
  TQueueDevice QueueDevice(const std::string&, const std::function<bool()>& stop) override {
    asked = true;
    TQueueDevice device;
    // Without the stop it would hang for good: say so instead.
    device.Error = stop && stop() ? "stopped before the spooler answered" : "no stop to wait for";
    return device;
  }
  std::atomic<bool> asked{false};
};

TEST(QueueLookupStop, AReadingStoppedWhileTheSpoolerHangsEndsStopped) {
  THungLookupSpooler spooler;
  const TStatusReading reading = ReadQueuePrinter(spooler, "POS80", {}, [&] { return spooler.asked.load(); });
  EXPECT_EQ(reading.Outcome, TReadingOutcome::Stopped) << reading.Detail;
  EXPECT_EQ(reading.Target.Queue, "POS80");
}

}  // namespace
}  // namespace talven
