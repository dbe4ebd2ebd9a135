// The line state <-> termios mapping, as a table; and that a pseudo-terminal takes the
// rates through the component.
#include "transport/serial/PosixLineState.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "tests/serial/DocumentedLineState.h"
#include "tests/serial/PtyPair.h"
#include "transport/serial/PosixCustomBaud.h"
#include "transport/serial/QueueNotifyChannel.h"
#include "transport/serial/SerialComm.h"

namespace talven {
namespace {

using test::DocumentedLineState;

// A cooked terminal, as a port may be left by another program.
termios Cooked() {
  // Each field here is something the mapping must override or keep. Canonical input, echo,
  // signals, output processing, CRTSCTS, HUPCL, 7 bits with parity, VMIN 1, VTIME 5 and 38400 baud
  // must not survive into the raw result. VINTR is the one character the mapping must leave as it
  // found it.
  termios t{};
  t.c_iflag = ICRNL | IXON | IXANY | BRKINT | PARMRK | IGNPAR;
  t.c_oflag = OPOST | ONLCR;
  t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
  t.c_cflag = CS7 | PARENB | CSTOPB | CRTSCTS | HUPCL | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 5;
  t.c_cc[VINTR] = 3;
  cfsetispeed(&t, B38400);
  cfsetospeed(&t, B38400);
  return t;
}

// One table row: a change made to the documented state, the speed constant expected both ways, and
// bits that must be set (On) or clear (Off) in c_cflag and c_iflag. A zero mask checks nothing,
// since `x & 0` is 0 whatever x is.
struct Case {
  const char* Name;
  std::function<void(TLineState&)> Change;
  speed_t Speed;  // B0: the rate needs termios2
  tcflag_t CflagOn;
  tcflag_t CflagOff;
  tcflag_t IflagOn;
  tcflag_t IflagOff;
};

// Each row starts again from the documented state, so it tests only its own change. The size rows
// pair CSn as "on" with the CS8 bits outside CSn as "off", which pins the whole size field to CSn
// even though the cooked base had CS7. Both 1.5 and 2 stop bits expect CSTOPB.
TEST(PosixLineState, MapsEachSettingOntoTermios) {
  const tcflag_t none = 0;
  const std::vector<Case> cases{
      {"defaults", [](TLineState&) {}, B9600, CS8 | CREAD | CLOCAL, PARENB | CSTOPB | CRTSCTS | HUPCL,
       IXON | IXOFF, INPCK | ICRNL | IXANY | PARMRK},
      {"115200", [](TLineState& s) { s.BaudRate = 115200; }, B115200, none, none, none, none},
      {"4000000", [](TLineState& s) { s.BaudRate = 4000000; }, B4000000, none, none, none, none},
      {"250000 has no constant", [](TLineState& s) { s.BaudRate = 250000; }, B0, none, none, none, none},
      {"5 bits", [](TLineState& s) { s.ByteSize = 5; }, B9600, CS5, CS8 & ~CS5, none, none},
      {"6 bits", [](TLineState& s) { s.ByteSize = 6; }, B9600, CS6, CS8 & ~CS6, none, none},
      {"7 bits", [](TLineState& s) { s.ByteSize = 7; }, B9600, CS7, CS8 & ~CS7, none, none},
      {"odd", [](TLineState& s) { s.Parity = 1; }, B9600, PARENB | PARODD, CMSPAR, none, none},
      {"even", [](TLineState& s) { s.Parity = 2; }, B9600, PARENB, PARODD | CMSPAR, none, none},
      {"mark", [](TLineState& s) { s.Parity = 3; }, B9600, PARENB | CMSPAR | PARODD, none, none, none},
      {"space", [](TLineState& s) { s.Parity = 4; }, B9600, PARENB | CMSPAR, PARODD, none, none},
      {"parity check", [](TLineState& s) { s.Flags |= kDcbParity; }, B9600, none, none, INPCK, none},
      {"1.5 stop bits", [](TLineState& s) { s.StopBits = 1; }, B9600, CSTOPB, none, none, none},
      {"2 stop bits", [](TLineState& s) { s.StopBits = 2; }, B9600, CSTOPB, none, none, none},
      {"CTS flow", [](TLineState& s) { s.Flags |= kDcbOutxCtsFlow; }, B9600, CRTSCTS, none, none, none},
      {"RTS handshake", [](TLineState& s) { s.Flags = (s.Flags & ~kDcbRtsControlMask) | kDcbRtsControlHandshake; },
       B9600, CRTSCTS, none, none, none},
      {"no XON/XOFF", [](TLineState& s) { s.Flags &= ~(kDcbOutX | kDcbInX); }, B9600, none, none, none,
       IXON | IXOFF},
      {"XON/XOFF out only", [](TLineState& s) { s.Flags &= ~kDcbInX; }, B9600, none, none, IXON, IXOFF},
      {"XON/XOFF in only", [](TLineState& s) { s.Flags &= ~kDcbOutX; }, B9600, none, none, IXOFF, IXON},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TLineState s = DocumentedLineState();
    c.Change(s);
    // The cooked termios is the base, so whatever the mapping does not set is taken from it; the
    // VINTR check below relies on that.
    const TTermiosLine line = LineStateToTermios(s, Cooked());
    const termios& t = line.Tio;
    // CustomRate must be true exactly when the row expects no constant; only then is the speed
    // compare skipped.
    EXPECT_EQ(line.CustomRate, c.Speed == B0);
    if (c.Speed != B0) {
      EXPECT_EQ(cfgetospeed(&t), c.Speed);
      EXPECT_EQ(cfgetispeed(&t), c.Speed);
    }
    EXPECT_EQ(t.c_cflag & c.CflagOn, c.CflagOn);
    EXPECT_EQ(t.c_cflag & c.CflagOff, none);
    EXPECT_EQ(t.c_iflag & c.IflagOn, c.IflagOn);
    EXPECT_EQ(t.c_iflag & c.IflagOff, none);
    // Raw in every case.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), none);
    EXPECT_EQ(t.c_oflag & OPOST, none);
    // Masking three bits and expecting two pins all three: HUPCL cleared, CREAD and CLOCAL set,
    // whatever the base had.
    EXPECT_EQ(t.c_cflag & (HUPCL | CREAD | CLOCAL), CREAD | CLOCAL);
    // VMIN and VTIME of 0 replace the cooked 1 and 5, so a read returns at once with what is
    // there.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    EXPECT_EQ(t.c_cc[VINTR], 3) << "fields outside the line state are kept";
  }
}

// Characters other than the documented 17 and 19, so the test sees the values being copied rather
// than defaults that happen to match.
TEST(PosixLineState, XonXoffCharactersBecomeStartAndStop) {
  TLineState s = DocumentedLineState();
  s.XonChar = 0x05;
  s.XoffChar = 0x06;
  const termios t = LineStateToTermios(s, Cooked()).Tio;
  EXPECT_EQ(t.c_cc[VSTART], 0x05);
  EXPECT_EQ(t.c_cc[VSTOP], 0x06);
}

// The second argument of TermiosToLineState is the state that was applied; it supplies what
// termios cannot hold. Each change must come back equal as a whole struct.
TEST(PosixLineState, WhatTermiosExpressesReadsBackUnchanged) {
  const std::vector<std::function<void(TLineState&)>> changes{
      [](TLineState&) {},
      [](TLineState& s) { s.BaudRate = 115200; s.ByteSize = 7; s.Parity = 2; s.StopBits = 2; },
      [](TLineState& s) { s.Parity = 3; s.StopBits = 1; s.Flags |= kDcbParity; },
      [](TLineState& s) { s.Parity = 4; s.ByteSize = 5; },
      [](TLineState& s) { s.Parity = 1; s.XonChar = 1; s.XoffChar = 2; },
      [](TLineState& s) { s.Flags = (s.Flags & ~kDcbRtsControlMask) | kDcbOutxCtsFlow | kDcbRtsControlHandshake; },
      [](TLineState& s) { s.Flags &= ~(kDcbOutX | kDcbInX); },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    TLineState s = DocumentedLineState();
    changes[i](s);
    EXPECT_EQ(TermiosToLineState(LineStateToTermios(s, Cooked()).Tio, s), s);
  }
  // A rate set through termios2 is not in termios: it is kept from what was applied.
  TLineState custom = DocumentedLineState();
  custom.BaudRate = 250000;
  termios t = LineStateToTermios(custom, Cooked()).Tio;
  t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CBAUD)) | CBAUDEX;  // as termios2 leaves it
  // 250000 can only come from `custom`, since the speed bits in `t` no longer name a standard
  // rate.
  EXPECT_EQ(TermiosToLineState(t, custom).BaudRate, 250000u);
}

// In the handshake row, RTS is in neither Set nor Clear, so the modem-line call leaves it alone.
// The toggle row sets RTS and clears DTR, because no DTR bit is given.
TEST(PosixLineState, DtrAndRtsBecomeModemLines) {
  struct Row {
    std::uint32_t Flags;
    int Set;
    int Clear;
  };
  const std::vector<Row> rows{
      {kDcbDtrControlEnable | kDcbRtsControlEnable, TIOCM_DTR | TIOCM_RTS, 0},
      {0, 0, TIOCM_DTR | TIOCM_RTS},
      {kDcbDtrControlHandshake | kDcbRtsControlHandshake, TIOCM_DTR, 0},
      {kDcbRtsControlToggle, TIOCM_RTS, TIOCM_DTR},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Flags);
    TLineState s = DocumentedLineState();
    // kDcbBinary is kept, but all other documented flags are replaced, so only the row's DTR and
    // RTS bits decide the result.
    s.Flags = kDcbBinary | r.Flags;
    const TModemLines lines = LineStateModemLines(s);
    EXPECT_EQ(lines.Set, r.Set);
    EXPECT_EQ(lines.Clear, r.Clear);
  }
}

TEST(PosixLineState, RatesReachThePortIncludingOnesWithoutAConstant) {
  test::TPtyPair pty;
  TQueueNotifyChannel channel;
  TComm comm(channel);
  comm.SetCommName(pty.SlavePath());
  comm.OpenPort();
  // A second descriptor only to look: the lock keeps programs out, not a look at termios.
  const int look = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (look < 0) GTEST_SKIP() << "the exclusive slave cannot be reopened without root";
  // The list mixes rates with and without a termios constant, and each differs from the one
  // before, so every SetBaudRate must really change the port.
  for (const std::uint32_t rate : {250000u, 19200u, 9600u, 31250u}) {
    comm.SetBaudRate(rate);
    std::uint32_t seen = 0;
    ASSERT_TRUE(ReadBaudRate(look, seen));
    EXPECT_EQ(seen, rate);
  }
  termios t{};
  ASSERT_EQ(::tcgetattr(look, &t), 0);
  // After the component has set the port up, HUPCL and ICANON are off on the device itself, not
  // just in the mapped struct.
  EXPECT_EQ(t.c_cflag & HUPCL, 0u);
  EXPECT_EQ(t.c_lflag & ICANON, 0u);
  ::close(look);
  comm.ClosePort();
}

}  // namespace
}  // namespace talven
