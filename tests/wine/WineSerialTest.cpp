// TComm on the Win32 device end to end under Wine: pseudo-terminals mapped to COM names
// through HKLM\Software\Wine\Ports, listed from the SERIALCOMM registry key, opened and
// written by the Windows program, with this test holding each master end as the
// printer. Closing a master is the printer pulled out while open.
//
// Where Wine differs from Windows the test says so and skips under Wine only; the
// scripted device covers the same logic on every platform.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/serial/PtyPair.h"
#include "tests/support/TestBytes.h"
#include "tests/wine/ProbeLines.h"
#include "tests/wine/WineSuiteEnvironment.h"

namespace talven::test {
namespace {

using namespace std::chrono_literals;
using Fields = TWineProbe::Fields;

constexpr auto kEventually = 30s;

// Two ports for the whole suite (mapping one costs a restart of Wine's server): COM7
// for transfers, COM12 for the test that pulls its printer out. A port above COM9 opens
// only through its "\\.\" name, which the component gives a bare "COM12".
class WineSerial : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (TWineSuite::MissingReason()) return;
    transfer = std::make_unique<TPtyPair>();
    pulled = std::make_unique<TPtyPair>();
    SharedWineSuite()->MapPorts({{"COM7", transfer->SlavePath()}, {"COM12", pulled->SlavePath()}});
  }
  static void TearDownTestSuite() {
    transfer.reset();
    pulled.reset();
  }
  void SetUp() override {
    TALVEN_SKIP_WITHOUT_WINE();
    probe = std::make_unique<TWineProbe>(*SharedWineSuite(), TWineSuite::Program("serial_probe"));
  }
  void TearDown() override {
    if (probe) {
      EXPECT_EQ(probe->Finish(kEventually), 0) << probe->ErrorOutput();
    }
  }

  // Opens `port` and waits for the notice that the write thread starts with.
  void Open(const std::string& port) {
    ASSERT_EQ(probe->Ask({"open", port}, "opened", kEventually).size(), 1u);
    ASSERT_TRUE(probe->WaitFor("empty", kEventually)) << probe->ErrorOutput();
  }
  bool UnderWine() { return probe->Ask({"wine"}, "wine").at(1) == "1"; }
  static std::size_t Count(const std::vector<Fields>& events, const std::string& what) {
    std::size_t n = 0;
    for (const Fields& e : events) n += e[0] == what ? 1 : 0;
    return n;
  }

  static std::unique_ptr<TPtyPair> transfer;
  static std::unique_ptr<TPtyPair> pulled;
  std::unique_ptr<TWineProbe> probe;
};

std::unique_ptr<TPtyPair> WineSerial::transfer;
std::unique_ptr<TPtyPair> WineSerial::pulled;

TEST_F(WineSerial, TheMappedPortsAreListedSortedAsText) {
  probe->Send({"list"});
  std::vector<std::string> names;
  for (;;) {
    const auto line = probe->Next(kEventually);
    ASSERT_TRUE(line) << probe->ErrorOutput();
    if (line->at(0) == "listed") break;
    ASSERT_EQ(line->size(), 3u);
    EXPECT_EQ(line->at(1), line->at(2)) << "the name is also what is opened";
    names.push_back(line->at(1));
  }
  const auto com7 = std::find(names.begin(), names.end(), "COM7");
  const auto com12 = std::find(names.begin(), names.end(), "COM12");
  ASSERT_NE(com7, names.end());
  ASSERT_NE(com12, names.end());
  EXPECT_LT(com12, com7) << "COM12 sorts before COM7 as text";
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));  // COM names sort the same with and without case
}

TEST_F(WineSerial, SeventyThousandBytesArriveWholeAtThePrinter) {
  Open("COM7");
  EXPECT_EQ(probe->Ask({"open", "COM7"}, "error"), (Fields{"error", "This serial port already opened"}));
  const auto bytes = RandomBytes(70000, 7);
  EXPECT_EQ(probe->Ask({"write", "70000", "7"}, "queued").at(1), "1");
  EXPECT_EQ(transfer->Receive(bytes.size(), 10s), bytes);
  // Written means idle, with one more notice for the transfer.
  ASSERT_TRUE(probe->WaitFor("empty", kEventually));
  EXPECT_EQ(probe->Ask({"idle"}, "idle").at(1), "1");
  probe->Ask({"close"}, "closed");
  EXPECT_EQ(Count(probe->TakeEvents(), "hangup"), 0u);
}

TEST_F(WineSerial, ABurstFromThePrinterArrivesInChunksOfAtMost2048) {
  probe->Ask({"noflow"}, "ok");
  Open("COM7");
  const auto bytes = RandomBytes(5000, 3);
  transfer->Send(bytes);
  std::size_t total = 0;
  std::size_t chunks = 0;
  while (total < bytes.size()) {
    const auto chunk = probe->WaitFor("chunk", kEventually);
    ASSERT_TRUE(chunk) << "after " << total << " bytes";
    const std::size_t length = std::stoul(chunk->at(1));
    EXPECT_GE(length, 1u);
    EXPECT_LE(length, 2048u);
    EXPECT_EQ(chunk->at(2), "1") << "Buffer[length] must be 0";
    total += length;
    ++chunks;
  }
  EXPECT_EQ(total, bytes.size());
  EXPECT_GE(chunks, 3u);
  EXPECT_EQ(probe->Ask({"received"}, "received"),
            (Fields{"received", "5000", std::to_string(Fingerprint(bytes.data(), bytes.size()))}));
  probe->Ask({"close"}, "closed");
}

TEST_F(WineSerial, ClosePortDuringABlockedWriteReturnsAndDropsTheRest) {
  Open("COM7");
  // Far more than the pty and Wine hold while the printer does not read.
  EXPECT_EQ(probe->Ask({"write", "300000", "5"}, "queued").at(1), "1");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(probe->Ask({"idle"}, "idle").at(1), "0");
  probe->Ask({"close"}, "closed", kEventually);
  EXPECT_EQ(probe->Ask({"idle"}, "idle").at(1), "1");
  const auto events = probe->TakeEvents();
  EXPECT_EQ(Count(events, "hangup"), 0u) << probe->ErrorOutput();
  EXPECT_EQ(Count(events, "empty"), 0u) << "no notice for an aborted transfer";
  EXPECT_LT(transfer->Receive(300000, 500ms).size(), 300000u);
  // The port is free again.
  Open("COM7");
  probe->Ask({"close"}, "closed");
}

TEST_F(WineSerial, PullingThePrinterOutMidTransferGivesOneHangupAndNoHang) {
  Open("COM12");
  EXPECT_EQ(probe->Ask({"write", "1000000", "9"}, "queued").at(1), "1");
  EXPECT_GE(pulled->Receive(20000, 10s).size(), 20000u);
  pulled->CloseMaster();
  ASSERT_TRUE(probe->WaitFor("hangup", kEventually)) << probe->ErrorOutput();
  // Both workers meet the loss; it is reported once.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(Count(probe->TakeEvents(), "hangup"), 0u) << probe->ErrorOutput();
  EXPECT_EQ(probe->Ask({"idle"}, "idle").at(1), "1") << "the write thread has ended";
  probe->Ask({"close"}, "closed", kEventually);
  EXPECT_EQ(Count(probe->TakeEvents(), "hangup"), 0u);
}

TEST_F(WineSerial, ASecondOpeningOfAPortInUseIsRefused) {
  if (UnderWine()) GTEST_SKIP() << "Wine does not enforce the exclusive open (share mode 0) of a COM port";
  Open("COM7");
  EXPECT_EQ(probe->Ask({"second", "COM7"}, "error"), (Fields{"error", "Error opening serial port"}));
  probe->Ask({"close"}, "closed");
}

}  // namespace
}  // namespace talven::test
