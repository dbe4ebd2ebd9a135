// TComm over a real pseudo-terminal: the test holds the master and plays the printer.
#include "transport/serial/SerialComm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/serial/OpenError.h"
#include "tests/serial/PtyPair.h"
#include "transport/serial/QueueNotifyChannel.h"

namespace talven {
namespace {

using test::OpenError;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Pattern;
using test::TPtyPair;

// Upper bound for conditions that depend on the worker threads. RunUntil returns false if the
// condition is not met by then, and the ASSERTs fail on that.
constexpr auto kEventually = 10s;

// comm_ is declared after channel_ and pty_, so both exist when it is built with the channel and
// the slave path.
class SerialCommPtyTest : public ::testing::Test {
 protected:
  SerialCommPtyTest() {
    comm_.SetCommName(pty_.SlavePath());
    // Copying n + 1 bytes also captures the byte just past the data, which the component must set
    // to 0; ReceivedCount and the chunk test subtract or check it.
    comm_.OnReceiveData = [this](TComm&, const std::uint8_t* b, std::uint16_t n) {
      chunks_.emplace_back(b, b + n + 1);  // with the zero byte behind it
    };
    comm_.OnRequestHangup = [this](TComm&) { ++hangups_; };
    comm_.OnSendDataEmpty = [this](TComm&) { ++empties_; };
  }

  // Opening with nothing queued gives one OnSendDataEmpty. Waiting for it means later counts of
  // empties start at 1 and the port is fully up.
  void OpenAndSettle() {
    comm_.OpenPort();
    ASSERT_TRUE(channel_.RunUntil([&] { return empties_ == 1; }, kEventually));
  }
  std::size_t ReceivedCount() const {
    std::size_t n = 0;
    for (const auto& c : chunks_) n += c.size() - 1;
    return n;
  }

  TPtyPair pty_;
  TQueueNotifyChannel channel_;
  TComm comm_{channel_};
  std::vector<std::vector<std::uint8_t>> chunks_;
  int hangups_ = 0;
  int empties_ = 0;
};

// 65535 + 4465 = 70000. empties_ reaching 2 means one notice for opening and one after the last
// block, with none between the two blocks.
TEST_F(SerialCommPtyTest, SeventyThousandBytesInTwoBlocksArriveExactlyAndInOrder) {
  OpenAndSettle();
  const auto bytes = Pattern(70000, 7);
  ASSERT_TRUE(comm_.WriteData(bytes.data(), 65535));
  ASSERT_TRUE(comm_.WriteData(bytes.data() + 65535, 4465));
  EXPECT_EQ(pty_.Receive(bytes.size(), 5s), bytes);
  ASSERT_TRUE(channel_.RunUntil([&] { return comm_.TransmitIdle() && empties_ == 2; }, kEventually));
}

TEST_F(SerialCommPtyTest, ABurstArrivesInChunksOfAtMost2048EachFollowedByAZeroByte) {
  // With XON/XOFF output flow control the port would take DC1 and DC3 out of the
  // input, and random bytes hold both.
  comm_.SetOutx_XonXoffFlow(false);
  // 5000 bytes cannot fit in two chunks of at most 2048, hence the expected three or more.
  OpenAndSettle();
  const auto bytes = Pattern(5000, 3);
  pty_.Send(bytes);
  ASSERT_TRUE(channel_.RunUntil([&] { return ReceivedCount() >= bytes.size(); }, kEventually));
  // Running on after all bytes arrived lets any repeated delivery show up before the join is
  // compared.
  channel_.RunFor(300ms);  // nothing repeated behind it

  std::vector<std::uint8_t> joined;
  for (const auto& c : chunks_) {
    const std::size_t n = c.size() - 1;
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, 2048u);
    EXPECT_EQ(c[n], 0) << "Buffer[n] must be 0";
    joined.insert(joined.end(), c.begin(), c.end() - 1);
  }
  EXPECT_EQ(joined, bytes);
  EXPECT_GE(chunks_.size(), 3u);
}

// Each send is awaited separately, so the first chunk must be delivered before 'c' exists, and the
// two cannot be joined.
TEST_F(SerialCommPtyTest, InputSeparatedByAGapArrivesAsSeparateChunks) {
  OpenAndSettle();
  pty_.Send({'a', 'b'});
  ASSERT_TRUE(channel_.RunUntil([&] { return chunks_.size() == 1; }, kEventually));
  pty_.Send({'c'});
  ASSERT_TRUE(channel_.RunUntil([&] { return chunks_.size() == 2; }, kEventually));
  EXPECT_EQ(chunks_[0], (std::vector<std::uint8_t>{'a', 'b', 0}));
  EXPECT_EQ(chunks_[1], (std::vector<std::uint8_t>{'c', 0}));
}

TEST_F(SerialCommPtyTest, QueuedBlocksGoOutInOrderWithOneSendDataEmptyAfterTheLast) {
  OpenAndSettle();
  // Larger than the pty holds: the first block is still being written when the others
  // are queued, since the peer does not read yet.
  const auto bytes = Pattern(3 * 30000, 11);
  // 90000 bytes exceed what the pty buffers while the master is unread, so the component stays
  // busy and no send-empty notice may follow while it is.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(comm_.WriteData(bytes.data() + i * 30000, 30000));
  EXPECT_FALSE(comm_.TransmitIdle());
  channel_.RunFor(200ms);
  EXPECT_FALSE(comm_.TransmitIdle());
  EXPECT_EQ(empties_, 1);

  EXPECT_EQ(pty_.Receive(bytes.size(), 5s), bytes);
  ASSERT_TRUE(channel_.RunUntil([&] { return comm_.TransmitIdle() && empties_ == 2; }, kEventually));
  channel_.RunFor(200ms);
  EXPECT_EQ(empties_, 2);
}

// 19 is XOFF and 17 is XON, the documented XoffChar and XonChar. The output must wait until XON,
// and neither character may reach OnReceiveData.
TEST_F(SerialCommPtyTest, XoffFromThePrinterHoldsTransmissionUntilXon) {
  OpenAndSettle();
  pty_.Send({19});
  channel_.RunFor(100ms);
  ASSERT_TRUE(comm_.WriteData("held", 4));
  EXPECT_TRUE(pty_.Receive(4, 300ms).empty());
  EXPECT_FALSE(comm_.TransmitIdle());
  pty_.Send({17});
  const auto got = pty_.Receive(4, 5s);
  EXPECT_EQ(std::string(got.begin(), got.end()), "held");
  EXPECT_TRUE(chunks_.empty()) << "flow control characters are not data";
}

// Two full blocks against an unread pty block the write thread. ClosePort must end it within 5 s,
// and less than one block reaches the pty. A close we start gives no hangup and no new send-empty
// notice.
TEST_F(SerialCommPtyTest, ClosePortDuringABlockedWriteReturnsPromptlyAndDropsTheRest) {
  OpenAndSettle();
  const auto bytes = Pattern(65535, 5);
  ASSERT_TRUE(comm_.WriteData(bytes.data(), 65535));
  ASSERT_TRUE(comm_.WriteData(bytes.data(), 65535));
  std::this_thread::sleep_for(100ms);  // let the write thread block on the full pty

  const auto start = Clock::now();
  comm_.ClosePort();
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_TRUE(comm_.TransmitIdle());
  EXPECT_FALSE(comm_.WriteData(bytes.data(), 1));

  const auto received = pty_.Receive(2 * 65535, 300ms);
  EXPECT_LT(received.size(), 65535u);
  channel_.RunFor(200ms);
  EXPECT_EQ(hangups_, 0);
  EXPECT_EQ(empties_, 1) << "no send-empty notice for an aborted transfer";
}

// The read error from the lost device gives exactly one hangup. It is not repeated while the port
// stays open, nor when ClosePort and Drain run later.
TEST_F(SerialCommPtyTest, ClosingTheMasterWhileAReadIsPendingGivesOneHangup) {
  OpenAndSettle();
  pty_.CloseMaster();
  ASSERT_TRUE(channel_.RunUntil([&] { return hangups_ == 1; }, kEventually));
  channel_.RunFor(300ms);
  EXPECT_EQ(hangups_, 1);
  comm_.ClosePort();
  channel_.Drain();
  EXPECT_EQ(hangups_, 1);
}

// Both workers see the lost device, a write in flight and a pending read, yet only one hangup is
// delivered. Afterwards WriteData is refused.
TEST_F(SerialCommPtyTest, ClosingTheMasterDuringAWriteGivesOneHangupForBothWorkers) {
  OpenAndSettle();
  const auto bytes = Pattern(65535, 9);
  ASSERT_TRUE(comm_.WriteData(bytes.data(), 65535));
  std::this_thread::sleep_for(100ms);
  pty_.CloseMaster();
  ASSERT_TRUE(channel_.RunUntil([&] { return hangups_ >= 1 && comm_.TransmitIdle(); }, kEventually));
  channel_.RunFor(300ms);
  EXPECT_EQ(hangups_, 1);
  EXPECT_FALSE(comm_.WriteData(bytes.data(), 1)) << "the write thread has ended";
}

// A device test opens, writes a short command and closes at once; the printer may read
// it only later. What was written whole must reach it: closing, and the next opening,
// drop only bytes still in our own output queue, never the peer's unread input.
TEST_F(SerialCommPtyTest, CommandsWrittenWholeSurviveTheCloseAndTheNextOpen) {
  std::vector<std::uint8_t> sent;
  for (int i = 0; i < 300; ++i) {
    // The two bytes carry i's low and high bytes, so every cycle sends a different command and any
    // lost or reordered pair shows in the final compare.
    const std::uint8_t command[2] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
    comm_.OpenPort();
    ASSERT_TRUE(comm_.WriteData(command, 2));
    // Waiting for TransmitIdle means the command was written whole before ClosePort. Only then
    // must it survive the close.
    ASSERT_TRUE(channel_.RunUntil([&] { return comm_.TransmitIdle(); }, kEventually));
    comm_.ClosePort();
    sent.insert(sent.end(), command, command + 2);
  }
  EXPECT_EQ(pty_.Receive(sent.size(), 2s), sent);
}

// ClosePort before any OpenPort, and twice after one, must leave the component able to open again.
TEST_F(SerialCommPtyTest, ClosePortTwiceIsHarmlessAndLeavesTransmitIdle) {
  comm_.ClosePort();
  OpenAndSettle();
  comm_.ClosePort();
  comm_.ClosePort();
  EXPECT_TRUE(comm_.TransmitIdle());
  EXPECT_NO_THROW(comm_.OpenPort());
}

// Zero bytes are refused even on an open port, and neither refusal starts a transfer.
TEST_F(SerialCommPtyTest, WriteDataWhenClosedOrEmptyIsRefusedAndLeavesTransmitIdle) {
  EXPECT_FALSE(comm_.WriteData("x", 1));
  EXPECT_TRUE(comm_.TransmitIdle());
  OpenAndSettle();
  EXPECT_FALSE(comm_.WriteData("x", 0));
  EXPECT_TRUE(comm_.TransmitIdle());
}

// The data must be copied inside WriteData: the buffer is overwritten before the pty is read, yet
// the original bytes arrive.
TEST_F(SerialCommPtyTest, TheCallersBufferMayChangeRightAfterWriteData) {
  OpenAndSettle();
  auto buffer = Pattern(4000, 1);
  const auto original = buffer;
  ASSERT_TRUE(comm_.WriteData(buffer.data(), 4000));
  std::fill(buffer.begin(), buffer.end(), 0xEE);
  EXPECT_EQ(pty_.Receive(original.size(), 5s), original);
}

TEST_F(SerialCommPtyTest, ASecondOpenPortIsRefusedAndTheFirstOpeningStillWorks) {
  OpenAndSettle();
  // The refused second open must not disturb the first: the write after it still reaches the pty.
  try {
    comm_.OpenPort();
    FAIL() << "second OpenPort succeeded";
  } catch (const ECommsError& e) {
    EXPECT_STREQ(e.what(), "This serial port already opened");
  }
  ASSERT_TRUE(comm_.WriteData("still", 5));
  const auto got = pty_.Receive(5, 5s);
  EXPECT_EQ(std::string(got.begin(), got.end()), "still");
}

TEST_F(SerialCommPtyTest, AMissingPortFailsAndAValidOneOpensAfterwards) {
  // A bare name, a pts number that does not exist, a name in another platform's form and an empty
  // name all fail with the same message. comm_ is reused, so each failure must leave it openable.
  for (const char* name : {"ttyTalvenMissing0", "/dev/pts/999999", "COM2", ""}) {
    SCOPED_TRACE(name);
    comm_.SetCommName(name);
    EXPECT_EQ(OpenError(comm_), "Error opening serial port");
  }
  comm_.SetCommName(pty_.SlavePath());
  OpenAndSettle();
}

TEST_F(SerialCommPtyTest, SomethingThatIsNotASerialPortIsRefusedAndLeftClosed) {
  // The process id in the name keeps runs in separate processes from sharing the file.
  const auto file = std::filesystem::temp_directory_path() / ("talven-serial-" + std::to_string(::getpid()));
  std::ofstream(file) << "not a port";
  const std::size_t fds = test::OpenFdCount();
  // An ordinary file by path, and /dev/null by its bare name: a character device, but no tty.
  for (const std::string& name : {file.string(), std::string("null")}) {
    SCOPED_TRACE(name);
    comm_.SetCommName(name);
    // The expected text ends in a space and is compared exactly.
    EXPECT_EQ(OpenError(comm_), "File handle is not a comm handle ");
    // An unchanged descriptor count shows the refused descriptor was closed, for both the file and
    // the device.
    EXPECT_EQ(test::OpenFdCount(), fds);
  }
  std::filesystem::remove(file);
  comm_.SetCommName(pty_.SlavePath());
  EXPECT_NO_THROW(comm_.OpenPort());
}

TEST_F(SerialCommPtyTest, APortHeldByAnotherProgramFailsToOpen) {
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child locks the slave with flock as the component does and reports with one byte. It then
  // blocks on the release pipe until the parent closes its end, which makes the read return, and
  // exits.
  if (child == 0) {
    // Another program holding the port the way this one does.
    ::close(release[1]);
    ::close(ready[0]);
    const int fd = ::open(pty_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    const char ok = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    char byte;
    (void)!::read(release[0], &byte, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');

  // The open must fail while the child holds the lock.
  EXPECT_EQ(OpenError(comm_), "Error opening serial port");

  ::close(release[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  // The child has exited, so its descriptor and lock are gone and the port opens normally.
  OpenAndSettle();  // free again once the other program has let go
}

TEST_F(SerialCommPtyTest, AThousandOpenCloseCyclesLeaveNoThreadOrDescriptorBehind) {
  // One cycle first: a sanitizer starts its own helper thread with the first thread.
  comm_.OpenPort();
  comm_.ClosePort();
  channel_.Drain();
  // Counts are taken after the warm-up cycle and a Drain, so the loop is measured against a
  // settled baseline.
  const std::size_t fds = test::OpenFdCount();
  const std::size_t threads = test::ThreadCount();
  for (int i = 0; i < 1000; ++i) {
    comm_.OpenPort();
    if (i % 100 == 0) {
      // On every hundredth cycle, a write is still in flight when ClosePort runs, so closing with
      // a busy write thread is counted too.
      ASSERT_TRUE(comm_.WriteData("ping", 4));
    }
    comm_.ClosePort();
    channel_.Drain();
  }
  EXPECT_EQ(test::OpenFdCount(), fds);
  EXPECT_EQ(test::ThreadCount(), threads);
}

// Destruction must join both workers, including a write thread blocked on an unread pty. Notices
// posted before destruction must do nothing when drained afterwards.
TEST(SerialCommLifetime, DestroyingAnOpenComponentEndsItsWorkersFirst) {
  TPtyPair pty;
  TQueueNotifyChannel channel;
  {
    TComm warmUp(channel);  // a sanitizer starts its own helper thread with the first thread
    warmUp.SetCommName(pty.SlavePath());
    warmUp.OpenPort();
  }
  channel.Drain();
  const std::size_t threads = test::ThreadCount();
  int received = 0;
  {
    TComm comm(channel);
    comm.SetCommName(pty.SlavePath());
    comm.OnReceiveData = [&](TComm&, const std::uint8_t*, std::uint16_t) { ++received; };
    comm.OpenPort();
    const auto bytes = Pattern(65535, 2);
    ASSERT_TRUE(comm.WriteData(bytes.data(), 65535));  // blocked: nobody reads
    pty.Send({'i', 'n'});
    ASSERT_TRUE(channel.RunUntil([&] { return received == 1; }, kEventually));
    pty.Send({'x'});
    std::this_thread::sleep_for(200ms);  // posted, not yet run
  }
  EXPECT_EQ(test::ThreadCount(), threads);
  channel.Drain();  // the component is gone: its queued notices do nothing
  // Only the first chunk was delivered; the notice for 'x' was queued but ran after the component
  // was gone.
  EXPECT_EQ(received, 1);
}

}  // namespace
}  // namespace talven
