// TComm against the scripted device: the line state it applies, the setter rule, and the
// notifications a pseudo-terminal cannot produce.
#include "transport/serial/SerialComm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/serial/DocumentedLineState.h"
#include "tests/serial/OpenError.h"
#include "tests/serial/ScriptedSerialDevice.h"
#include "transport/serial/QueueNotifyChannel.h"

namespace talven {
namespace {

using test::DocumentedLineState;
using test::OpenError;

using namespace std::chrono_literals;
using test::TScriptedSerialDevice;

// Upper bound for every wait on the channel or the device, so a notification that never comes
// fails the test instead of hanging it.
constexpr auto kEventually = 5s;

// Fixture with one TComm over a scripted device and a queue channel. Each handler appends a text
// entry to log_, so tests compare which notifications arrived, and in what order, as plain
// strings.
class SerialCommScriptedTest : public ::testing::Test {
 protected:
  SerialCommScriptedTest() {
    // The raw pointer is taken before the unique_ptr moves into TComm. The test can then script
    // and inspect the device that comm_ now owns.
    auto device = std::make_unique<TScriptedSerialDevice>();
    device_ = device.get();
    comm_ = std::make_unique<TComm>(channel_, std::move(device));
    // Notifications are queued on channel_ and delivered only while the test runs it, for example
    // through RunUntil or RunFor.
    comm_->OnReceiveData = [this](TComm&, const std::uint8_t* b, std::uint16_t n) {
      // The bytes are logged as text, so 'o','k' becomes "data ok".
      log_.push_back("data " + std::string(reinterpret_cast<const char*>(b), n));
    };
    // Error flags and modem state are logged in decimal, so tests match entries such as "error 10"
    // exactly.
    comm_->OnReceiveError = [this](TComm&, std::uint32_t f) { log_.push_back("error " + std::to_string(f)); };
    comm_->OnModemStateChange = [this](TComm&, std::uint32_t m) { log_.push_back("modem " + std::to_string(m)); };
    comm_->OnRequestHangup = [this](TComm&) { log_.push_back("hangup"); };
    comm_->OnSendDataEmpty = [this](TComm&) { log_.push_back("empty"); };
  }

  // Opens and waits for the write thread's first notice, so later posts are the test's.
  void Open() {
    // Each open starts a write thread that posts one send-empty notice. Waiting for it and then
    // clearing log_ keeps that notice out of every later expectation.
    comm_->OpenPort();
    ASSERT_TRUE(RunUntilLogged("empty"));
    log_.clear();
  }
  // Runs the channel until an entry equal to `entry` is in log_, or until kEventually passes;
  // returns false on timeout.
  bool RunUntilLogged(const std::string& entry) {
    return channel_.RunUntil([&] { return std::find(log_.begin(), log_.end(), entry) != log_.end(); },
                             kEventually);
  }
  // Lets stray notifications in; nothing should arrive for a fault that ends a worker.
  void Settle() { channel_.RunFor(200ms); }

  // Declared first, so it is built before comm_ (which takes it in its constructor) and destroyed
  // after it.
  TQueueNotifyChannel channel_;
  // Non-owning; it points at the device held by comm_ and is valid only while comm_ holds it.
  TScriptedSerialDevice* device_ = nullptr;
  std::unique_ptr<TComm> comm_;
  std::vector<std::string> log_;
};

// Before opening, the getters report the defaults. Opening applies exactly one line state and one
// timeout set, in a fixed call sequence.
TEST_F(SerialCommScriptedTest, DefaultsApplyTheDocumentedLineStateAndTimeouts) {
  EXPECT_EQ(comm_->CommName(), "COM2");
  EXPECT_EQ(comm_->BaudRate(), 9600u);
  EXPECT_TRUE(comm_->TransmitIdle());
  Open();

  ASSERT_EQ(device_->LineStates().size(), 1u);
  EXPECT_EQ(device_->LineStates()[0], DocumentedLineState());
  ASSERT_EQ(device_->Timeouts().size(), 1u);
  EXPECT_EQ(device_->Timeouts()[0], (TCommTimeouts{100, 0, 0, 0, 0}));

  // Buffers and purge come before the settings, and events are created last. Calls past the sixth
  // come from the read thread concurrently, which is why the test asserts only a minimum size and
  // compares just this prefix.
  const std::vector<std::string> expected{"Open COM2",   "SetupBuffers 4096 4096", "Purge 15",
                                          "SetTimeouts", "SetLineState",           "CreateEvents"};
  const auto calls = device_->Calls();
  ASSERT_GE(calls.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 6), expected);
}

// Each line property: a new value while open re-applies the whole state at once, the
// same value again touches nothing.
TEST_F(SerialCommScriptedTest, EachLinePropertyReappliesTheWholeStateOnlyWhenItChanges) {
  // Set calls the setter under test; Expect edits the documented state into the state the device
  // should receive.
  struct Case {
    const char* Name;
    std::function<void(TComm&)> Set;
    std::function<void(TLineState&)> Expect;
  };
  // Two-bit modes (DTR, RTS) clear their mask before setting, so the expected word holds one mode.
  // Flags the documented state already has on are tested by turning them off, because setting an
  // unchanged value would apply nothing. The state stores stop bits as a code, so _1_5 is 1.
  const std::vector<Case> cases{
      {"BaudRate", [](TComm& c) { c.SetBaudRate(250000); }, [](TLineState& s) { s.BaudRate = 250000; }},
      {"ParityCheck", [](TComm& c) { c.SetParityCheck(true); }, [](TLineState& s) { s.Flags |= 0x0002; }},
      {"Outx_CtsFlow", [](TComm& c) { c.SetOutx_CtsFlow(true); }, [](TLineState& s) { s.Flags |= 0x0004; }},
      {"Outx_DsrFlow", [](TComm& c) { c.SetOutx_DsrFlow(true); }, [](TLineState& s) { s.Flags |= 0x0008; }},
      {"DtrDisable", [](TComm& c) { c.SetDtrControl(TDtrControl::DtrDisable); },
       [](TLineState& s) { s.Flags &= ~0x0030u; }},
      {"DtrHandshake", [](TComm& c) { c.SetDtrControl(TDtrControl::DtrHandshake); },
       [](TLineState& s) { s.Flags = (s.Flags & ~0x0030u) | 0x0020; }},
      {"DsrSensitivity", [](TComm& c) { c.SetDsrSensitivity(true); }, [](TLineState& s) { s.Flags |= 0x0040; }},
      {"TxContinueOnXoff", [](TComm& c) { c.SetTxContinueOnXoff(false); },
       [](TLineState& s) { s.Flags &= ~0x0080u; }},
      {"Outx_XonXoffFlow", [](TComm& c) { c.SetOutx_XonXoffFlow(false); },
       [](TLineState& s) { s.Flags &= ~0x0100u; }},
      {"Inx_XonXoffFlow", [](TComm& c) { c.SetInx_XonXoffFlow(false); },
       [](TLineState& s) { s.Flags &= ~0x0200u; }},
      {"ReplaceWhenParityError", [](TComm& c) { c.SetReplaceWhenParityError(true); },
       [](TLineState& s) { s.Flags |= 0x0400; }},
      {"IgnoreNullChar", [](TComm& c) { c.SetIgnoreNullChar(true); }, [](TLineState& s) { s.Flags |= 0x0800; }},
      {"RtsDisable", [](TComm& c) { c.SetRtsControl(TRtsControl::RtsDisable); },
       [](TLineState& s) { s.Flags &= ~0x3000u; }},
      {"RtsHandshake", [](TComm& c) { c.SetRtsControl(TRtsControl::RtsHandshake); },
       [](TLineState& s) { s.Flags = (s.Flags & ~0x3000u) | 0x2000; }},
      {"RtsTransmissionAvailable", [](TComm& c) { c.SetRtsControl(TRtsControl::RtsTransmissionAvailable); },
       [](TLineState& s) { s.Flags |= 0x3000; }},
      {"XonLimit", [](TComm& c) { c.SetXonLimit(100); }, [](TLineState& s) { s.XonLim = 100; }},
      {"XoffLimit", [](TComm& c) { c.SetXoffLimit(200); }, [](TLineState& s) { s.XoffLim = 200; }},
      {"ByteSize", [](TComm& c) { c.SetByteSize(TByteSize::_5); }, [](TLineState& s) { s.ByteSize = 5; }},
      {"StopBits", [](TComm& c) { c.SetStopBits(TStopBits::_1_5); }, [](TLineState& s) { s.StopBits = 1; }},
      {"XonChar", [](TComm& c) { c.SetXonChar(0x11 + 1); }, [](TLineState& s) { s.XonChar = 0x12; }},
      {"XoffChar", [](TComm& c) { c.SetXoffChar(0x14); }, [](TLineState& s) { s.XoffChar = 0x14; }},
      {"ReplacedChar", [](TComm& c) { c.SetReplacedChar(0x3F); }, [](TLineState& s) { s.ErrorChar = 0x3F; }},
  };
  // Each case gets a fresh device, channel and TComm, so LineStates starts with only the state
  // applied by OpenPort.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto device = std::make_unique<TScriptedSerialDevice>();
    TScriptedSerialDevice* d = device.get();
    TQueueNotifyChannel channel;
    TComm comm(channel, std::move(device));
    comm.OpenPort();
    c.Set(comm);
    // Two entries means OpenPort's state plus exactly one from the setter. Comparing the whole
    // state catches a setter that also alters another field.
    ASSERT_EQ(d->LineStates().size(), 2u);
    TLineState expected = DocumentedLineState();
    c.Expect(expected);
    EXPECT_EQ(d->LineStates()[1], expected);
    // Repeating the same value must add no entry.
    c.Set(comm);
    EXPECT_EQ(d->LineStates().size(), 2u) << "the same value again must not touch the port";
    comm.ClosePort();
  }
}

// Setters on a closed port only store their values, and on an open port a value equal to the
// current one is not applied.
TEST_F(SerialCommScriptedTest, SettersWhileClosedAndUnchangedValuesLeaveThePortAlone) {
  comm_->SetBaudRate(19200);
  comm_->SetReadIntervalTimeout(50);
  EXPECT_TRUE(device_->Calls().empty());

  Open();
  // Only the settings calls: the read thread arms its line-event watch concurrently.
  const auto settingCalls = [this] {
    const auto calls = device_->Calls();
    return std::count_if(calls.begin(), calls.end(),
                         [](const std::string& call) { return call == "SetLineState" || call == "SetTimeouts"; });
  };
  const auto calls = settingCalls();
  comm_->SetBaudRate(19200);
  comm_->SetByteSize(TByteSize::_8);
  comm_->SetReadIntervalTimeout(50);
  // Renaming an open port makes no settings call either.
  comm_->SetCommName("ttyUSB7");
  EXPECT_EQ(settingCalls(), calls);
  // The baud rate stored while closed was the one Open applied.
  EXPECT_EQ(device_->LineStates().back().BaudRate, 19200u);
}

// SetParity stores the value without applying it. The next change to another line property carries
// it to the device, as does the next open.
TEST_F(SerialCommScriptedTest, ParityIsStoredUntilAnotherLinePropertyChanges) {
  Open();
  comm_->SetParity(TParity::Even);
  EXPECT_EQ(comm_->Parity(), TParity::Even);
  EXPECT_EQ(device_->LineStates().size(), 1u);
  comm_->SetStopBits(TStopBits::_2);
  ASSERT_EQ(device_->LineStates().size(), 2u);
  // Even reaches the device as 2 here, and Space as 4 below.
  EXPECT_EQ(device_->LineStates()[1].Parity, 2);
  EXPECT_EQ(device_->LineStates()[1].StopBits, 2);

  // Set while open and not applied; the reopen then applies the stored Space.
  comm_->SetParity(TParity::Space);
  comm_->ClosePort();
  Open();
  EXPECT_EQ(device_->LineStates().back().Parity, 4);
}

// Setting the interval timeout to its default of 100 adds nothing. Each of the five real changes
// then adds a whole set: 1 + 5 = 6 sets. Line state is left alone.
TEST_F(SerialCommScriptedTest, EachTimeoutReappliesTheWholeSetWhenItChanges) {
  Open();
  comm_->SetReadIntervalTimeout(100);
  EXPECT_EQ(device_->Timeouts().size(), 1u);
  comm_->SetReadIntervalTimeout(20);
  comm_->SetReadTotalTimeoutMultiplier(1);
  comm_->SetReadTotalTimeoutConstant(2);
  comm_->SetWriteTotalTimeoutMultiplier(3);
  comm_->SetWriteTotalTimeoutConstant(4);
  const auto timeouts = device_->Timeouts();
  ASSERT_EQ(timeouts.size(), 6u);
  EXPECT_EQ(timeouts.back(), (TCommTimeouts{20, 1, 2, 3, 4}));
  EXPECT_EQ(device_->LineStates().size(), 1u);
}

TEST_F(SerialCommScriptedTest, SetupFailuresRaiseTheirMessageAndLeaveNothingOpen) {
  // Break makes exactly one setup step fail; Message is the text expected from OpenError for that
  // case.
  struct Case {
    const char* Message;
    std::function<void(TScriptedSerialDevice&)> Break;
  };
  const std::vector<Case> cases{
      {"Error opening serial port", [](TScriptedSerialDevice& d) { d.OpenResult = TOpenResult::OpenFailed; }},
      {"File handle is not a comm handle ",
       [](TScriptedSerialDevice& d) { d.OpenResult = TOpenResult::NotACommHandle; }},
      {"Cannot setup comm buffer", [](TScriptedSerialDevice& d) { d.SetupBuffersResult = false; }},
      {"Unable to create event", [](TScriptedSerialDevice& d) { d.CreateEventsResult = false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Message);
    auto device = std::make_unique<TScriptedSerialDevice>();
    TScriptedSerialDevice* d = device.get();
    c.Break(*d);
    TQueueNotifyChannel channel;
    TComm comm(channel, std::move(device));
    EXPECT_EQ(OpenError(comm), c.Message);
    const auto calls = d->Calls();
    // Only the cases where the open itself succeeded expect one Close; the two failed-open cases
    // expect none.
    const bool opened = d->OpenResult == TOpenResult::Opened;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Close"), opened ? 1 : 0);
    // Closed after the failure, so WriteData refuses the byte.
    EXPECT_FALSE(comm.WriteData("x", 1));
    // Closed: a later OpenPort is a fresh attempt, not "already opened".
    d->OpenResult = TOpenResult::Opened;
    d->SetupBuffersResult = true;
    d->CreateEventsResult = true;
    EXPECT_NO_THROW(comm.OpenPort());
  }
}

// A system that cannot make another thread: the n-th thread the component asks for is
// refused, every other one is made.
TEST_F(SerialCommScriptedTest, AThreadThatCannotBeMadeRaisesItsMessageAndLeavesNothingOpen) {
  struct Case {
    // Refused is the 1-based number of the thread request that throws; the read thread is asked
    // for first and the write thread second.
    int Refused;
    const char* Message;
  };
  for (const Case& c : {Case{1, "Unable to create read thread"}, Case{2, "Unable to create write thread"}}) {
    SCOPED_TRACE(c.Message);
    auto device = std::make_unique<TScriptedSerialDevice>();
    TScriptedSerialDevice* d = device.get();
    TQueueNotifyChannel channel;
    int asked = 0;
    // The third argument builds each worker thread from its body; the test decides here which
    // request fails.
    TComm comm(channel, std::move(device), [&](std::function<void()> body) {
      // Throws what std::thread itself throws when no thread can be made.
      if (++asked == c.Refused) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      return std::thread(std::move(body));
    });
    EXPECT_EQ(OpenError(comm), c.Message);
    const auto calls = d->Calls();
    // The events and the port are each closed exactly once. This holds even in case 2, where the
    // read thread was already made before the write thread was refused.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "CloseEvents"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Close"), 1);
    EXPECT_FALSE(comm.WriteData("x", 1));
    EXPECT_TRUE(comm.TransmitIdle());
    // Closed and whole: the next attempt, with threads to be had, opens and works.
    EXPECT_NO_THROW(comm.OpenPort());
    ASSERT_TRUE(comm.WriteData("ok", 2));
    // Waits until the device has recorded both bytes, proving the new write thread runs.
    ASSERT_TRUE(channel.RunUntil([&] { return d->Written().size() == 2; }, kEventually));
    comm.ClosePort();
  }
}

// One line event carrying two modem bits gives a single modem notice with the combined value.
// Settle then shows that nothing else follows.
TEST_F(SerialCommScriptedTest, RingAndCarrierInOneLineEventGiveModemEvent12) {
  Open();
  device_->PushLineEvent(kEvRing | kEvRlsd);
  ASSERT_TRUE(RunUntilLogged("modem 12"));
  Settle();
  EXPECT_EQ(log_, (std::vector<std::string>{"modem 12"}));
}

// Within one line event, the error is reported before the modem change, and data pushed afterwards
// is still delivered.
TEST_F(SerialCommScriptedTest, LineErrorIsReportedBeforeTheModemChangeAndReceptionGoesOn) {
  Open();
  device_->PushLineEvent(kEvErr | kEvRlsd, kCeOverrun | kCeFrame);
  device_->PushData({'o', 'k'});
  ASSERT_TRUE(RunUntilLogged("data ok"));
  EXPECT_EQ(log_, (std::vector<std::string>{"error 10", "modem 8", "data ok"}));
}

TEST_F(SerialCommScriptedTest, ALineEventWithNoWatchedBitEndsTheReadThreadWithOneHangup) {
  Open();
  // A line event whose only bit is outside the watched set.
  device_->PushLineEvent(0x0001);
  ASSERT_TRUE(RunUntilLogged("hangup"));
  // Pushed after the read thread has ended; it must not appear in the log.
  device_->PushData({'x'});
  Settle();
  EXPECT_EQ(log_, (std::vector<std::string>{"hangup"}));
  EXPECT_TRUE(comm_->WriteData("y", 1)) << "the write thread goes on until ClosePort";
}

TEST_F(SerialCommScriptedTest, AFailedReadEndsTheReadThreadWithAtMostOneHangup) {
  struct Case {
    TIoStatus Status;
    std::vector<std::string> Expected;
  };
  // Failed and Removed each give one hangup; InvalidHandle ends the read thread with no notice at
  // all.
  const std::vector<Case> cases{
      {TIoStatus::Failed, {"hangup"}},
      {TIoStatus::Removed, {"hangup"}},
      {TIoStatus::InvalidHandle, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Status));
    Open();
    device_->PushReadFailure(c.Status);
    // ScriptConsumed shows the read thread has taken the failure.
    ASSERT_TRUE(channel_.RunUntil([&] { return device_->ScriptConsumed(); }, kEventually));
    // The read thread has ended: later input is not delivered.
    device_->PushData({'x'});
    // Waits for the hangup only where one is expected; Settle then rules out stray entries in
    // every case.
    if (!c.Expected.empty()) {
      ASSERT_TRUE(RunUntilLogged("hangup"));
    }
    Settle();
    EXPECT_EQ(log_, c.Expected);
    // Closing and clearing lets the next case reopen the same fixture from a clean log.
    comm_->ClosePort();
    log_.clear();
  }
}

TEST_F(SerialCommScriptedTest, RemovalSeenByBothWorkersIsReportedOnce) {
  Open();
  // Every write now fails with Removed, so both workers meet the removal.
  device_->FailWrites(TIoStatus::Removed);
  ASSERT_TRUE(comm_->WriteData("abc", 3));
  device_->PushReadFailure(TIoStatus::Removed);
  ASSERT_TRUE(RunUntilLogged("hangup"));
  // Retries until WriteData refuses, which shows the write thread has ended as well.
  ASSERT_TRUE(channel_.RunUntil([&] { return !comm_->WriteData("d", 1); }, kEventually));
  Settle();
  EXPECT_EQ(log_, (std::vector<std::string>{"hangup"}));
  EXPECT_TRUE(comm_->TransmitIdle());
}

TEST_F(SerialCommScriptedTest, AFailedWriteEndsTheWriteThreadWithOneHangup) {
  Open();
  // From here on every write fails.
  device_->FailWrites(TIoStatus::Failed);
  ASSERT_TRUE(comm_->WriteData("abc", 3));
  ASSERT_TRUE(RunUntilLogged("hangup"));
  Settle();
  EXPECT_EQ(log_, (std::vector<std::string>{"hangup"}));
  EXPECT_TRUE(comm_->TransmitIdle());
  EXPECT_FALSE(comm_->WriteData("d", 1)) << "no write thread is left to take it";
  device_->PushData({'r'});
  EXPECT_TRUE(RunUntilLogged("data r")) << "the read thread goes on";
}

// Only the next post is refused: the data notice. The block is dropped and the read thread asks
// for a hangup, whose post goes through. The read thread then stops, so 'x' never arrives.
TEST_F(SerialCommScriptedTest, ARefusedDataPostDropsTheBlockAndRequestsHangup) {
  Open();
  channel_.RefuseNextPosts(1);
  device_->PushData({'l', 'o', 's', 't'});
  ASSERT_TRUE(RunUntilLogged("hangup"));
  device_->PushData({'x'});
  Settle();
  EXPECT_EQ(log_, (std::vector<std::string>{"hangup"}));
}

TEST_F(SerialCommScriptedTest, WorkersWhosePostsAllFailEndQuietly) {
  // Refusal starts before opening, so even the write thread's first send-empty notice fails.
  channel_.RefuseNextPosts(1000);
  comm_->OpenPort();
  // The write thread's first notice fails: it ends, and takes no more blocks.
  ASSERT_TRUE(channel_.RunUntil([&] { return !comm_->WriteData("x", 1); }, kEventually));
  device_->PushData({'a', 'b'});
  // The read thread has taken the data and failed to post it.
  ASSERT_TRUE(channel_.RunUntil([&] { return device_->ScriptConsumed(); }, kEventually));
  comm_->ClosePort();
  // Refusal is lifted after close; if any worker were still posting, its notice would now arrive.
  channel_.RefuseNextPosts(0);
  Settle();
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(comm_->TransmitIdle());
}

TEST_F(SerialCommScriptedTest, ANotificationPostedBeforeClosePortStillFiresAfterIt) {
  Open();
  // Posted while the port is open and delivered only after ClosePort.
  device_->PushData({'l', 'a', 't', 'e'});
  ASSERT_TRUE(channel_.RunUntil([&] { return device_->ScriptConsumed(); }, kEventually));
  comm_->ClosePort();
  channel_.Drain();
  channel_.RunUntil([&] { return !log_.empty(); }, kEventually);
  EXPECT_EQ(log_, (std::vector<std::string>{"data late"}));
}

TEST_F(SerialCommScriptedTest, NotificationsQueuedWhenTheComponentIsDestroyedAreDropped) {
  bool fired = false;
  comm_->OnReceiveData = [&](TComm&, const std::uint8_t*, std::uint16_t) { fired = true; };
  comm_->OpenPort();
  device_->PushData({'g', 'o', 'n', 'e'});
  // Polls the device with sleeps instead of running channel_, because running it would deliver the
  // queued notices before the reset.
  const auto deadline = std::chrono::steady_clock::now() + kEventually;
  while (!device_->ScriptConsumed() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(device_->ScriptConsumed());
  comm_.reset();  // closes the port; the send-empty and data notices are still queued
  // Two: the send-empty notice and the data notice, discarded without their handlers running.
  EXPECT_EQ(channel_.Drain(), 2u);
  EXPECT_FALSE(fired);
}

TEST_F(SerialCommScriptedTest, WrittenBytesAreACopyTakenByWriteData) {
  Open();
  // Sends "first" and then overwrites the buffer. The device must record the original bytes
  // followed by "XXXXX", 10 bytes in all.
  char buffer[] = "first";
  ASSERT_TRUE(comm_->WriteData(buffer, 5));
  std::memcpy(buffer, "XXXXX", 5);
  ASSERT_TRUE(comm_->WriteData(buffer, 5));
  ASSERT_TRUE(channel_.RunUntil([&] { return device_->Written().size() == 10; }, kEventually));
  const auto written = device_->Written();
  EXPECT_EQ(std::string(written.begin(), written.end()), "firstXXXXX");
}

}  // namespace
}  // namespace talven
