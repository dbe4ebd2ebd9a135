#include "procedures/PrintTests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "procedures/Commands.h"
#include "tests/serial/ScriptedSerialDevice.h"
#include "tests/support/TestBytes.h"
#include "transport/serial/QueueNotifyChannel.h"

namespace talven {
namespace {

using namespace std::chrono_literals;
using Sizes = std::vector<std::size_t>;

// A TComm on the scripted device, opened.
class SerialProcedure : public ::testing::Test {
 protected:
  SerialProcedure() {
    auto device = std::make_unique<test::TScriptedSerialDevice>();
    device_ = device.get();
    comm_ = std::make_unique<TComm>(channel_, std::move(device));
  }
  bool WaitForWritten(std::size_t count) {
    return channel_.RunUntil([&] { return device_->Written().size() >= count && comm_->TransmitIdle(); }, 10s);
  }

  TQueueNotifyChannel channel_;
  test::TScriptedSerialDevice* device_ = nullptr;
  std::unique_ptr<TComm> comm_;
};

TEST_F(SerialProcedure, LongDataGoesOutAsBlocksOfAt65535BytesInOrder) {
  struct TCase {
    std::size_t Size;
    Sizes Blocks;
  };
  const TCase cases[] = {
      {0, {}},
      {1, {1}},
      {65535, {65535}},
      {65536, {65535, 1}},
      {70000, {65535, 4465}},
      {131071, {65535, 65535, 1}},
  };
  comm_->OpenPort();
  std::size_t total = 0;
  Sizes blocks;
  std::vector<std::uint8_t> everything;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Size);
    const std::vector<std::uint8_t> data = test::RandomBytes(c.Size, static_cast<unsigned>(c.Size));
    EXPECT_TRUE(WriteInBlocks(*comm_, data));
    total += c.Size;
    blocks.insert(blocks.end(), c.Blocks.begin(), c.Blocks.end());
    everything.insert(everything.end(), data.begin(), data.end());
    ASSERT_TRUE(WaitForWritten(total));
    EXPECT_EQ(device_->WriteSizes(), blocks);
  }
  EXPECT_EQ(device_->Written(), everything);
}

TEST(WriteInBlocks, StopsAtTheFirstRefusedBlock) {
  const std::vector<std::uint8_t> data(200'000, 0x55);
  Sizes offered;
  const bool all = WriteInBlocks(data, [&](const std::uint8_t*, std::uint16_t length) {
    offered.push_back(length);
    return offered.size() < 2;
  });
  EXPECT_FALSE(all);
  EXPECT_EQ(offered, (Sizes{65535, 65535})) << "nothing after the refused block";
}

// The device test's serial path: open, 5 ms, the command, 10 ms, close. On a busy station
// the write thread may not have taken the command after 10 ms, or a slow line still holds
// it: closing then would drop it, so a grace wait of up to 250 ms follows, in 1 ms steps
// bounded by the clock. A 1 ms sleep lasts a whole timer tick (15.6 ms) on Windows:
// counting steps would stretch the wait to 4 s, with the window frozen.
TEST_F(SerialProcedure, CommandWaitsAroundTheWriteAndGivesTheWriteThreadGraceBeforeClosing) {
  struct TCase {
    const char* Name;
    // After how many grace steps the line frees and the write goes out; -1: never.
    int ReleaseAfterGraceSteps;
    // How long a sleep of 1 ms really lasts.
    std::chrono::milliseconds Tick;
    std::vector<std::uint8_t> Arrived;
  };
  const std::vector<std::uint8_t> command(DrawerKickTrailer.begin(), DrawerKickTrailer.end());
  const TCase cases[] = {
      {"write thread ready at once", 0, 1ms, command},
      {"write thread late", 20, 1ms, command},
      {"line never frees", -1, 1ms, {}},
      {"line never frees, coarse timer", -1, 16ms, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto device = std::make_unique<test::TScriptedSerialDevice>();
    test::TScriptedSerialDevice* seen = device.get();
    TComm comm(channel_, std::move(device));
    seen->HoldWrites();
    std::vector<std::chrono::milliseconds> sleeps;
    std::vector<std::size_t> writtenAtSleep;
    const TSleep sleep = [&](std::chrono::milliseconds ms) {
      sleeps.push_back(ms);
      writtenAtSleep.push_back(seen->Written().size());
      std::this_thread::sleep_for(ms == 1ms ? c.Tick : ms);
      if (c.ReleaseAfterGraceSteps >= 0 && sleeps.size() == 2 + static_cast<std::size_t>(c.ReleaseAfterGraceSteps)) {
        seen->ReleaseWrites();
        // Time passes until the write thread has done its part.
        ASSERT_TRUE(channel_.RunUntil([&] { return comm.TransmitIdle(); }, 10s));
      }
    };
    SendCommandOverSerial(comm, "ttyVIRTUAL", 19200, command, sleep);

    ASSERT_GE(sleeps.size(), 2u);
    EXPECT_EQ(sleeps[0], 5ms);
    EXPECT_EQ(sleeps[1], 10ms);
    EXPECT_EQ(writtenAtSleep[0], 0u) << "nothing is written before the 5 ms wait";
    const std::vector<std::chrono::milliseconds> grace(sleeps.begin() + 2, sleeps.end());
    for (const auto step : grace) EXPECT_EQ(step, 1ms);
    if (c.ReleaseAfterGraceSteps >= 0) {
      EXPECT_EQ(grace.size(), static_cast<std::size_t>(c.ReleaseAfterGraceSteps));
    } else {
      // 250 ms of grace: at most 250 steps of 1 ms, at most 16 steps of a 16 ms tick.
      EXPECT_LE(grace.size(), static_cast<std::size_t>(250ms / c.Tick) + 1);
      EXPECT_GE(grace.size(), 1u);
    }
    EXPECT_EQ(seen->Written(), c.Arrived);
    const std::vector<std::string> calls = seen->Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "Open ttyVIRTUAL");
    EXPECT_EQ(calls.back(), "Close") << "the port is closed at the end";
    EXPECT_EQ(comm.BaudRate(), 19200u);
  }
}

}  // namespace
}  // namespace talven
