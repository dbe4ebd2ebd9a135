#include "transport/serial/PosixLineState.h"

#include <sys/ioctl.h>

#include <array>
#include <utility>

namespace talven {
namespace {

constexpr std::array<std::pair<std::uint32_t, speed_t>, 30> kSpeeds{{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
}};

}  // namespace

speed_t StandardSpeed(std::uint32_t rate) {
  for (const auto& [r, speed] : kSpeeds) {
    if (r == rate) return speed;
  }
  return B0;
}

std::uint32_t SpeedRate(speed_t speed) {
  for (const auto& [r, s] : kSpeeds) {
    if (s == speed) return r;
  }
  return 0;
}

TTermiosLine LineStateToTermios(const TLineState& state, const termios& current) {
  TTermiosLine line;
  termios& t = line.Tio;
  t = current;

  // Always binary: no line discipline processing in either direction.
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY | INPCK | IGNPAR);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // CLOCAL: a dropped carrier is an event to report, never a hang-up of the port.
  // HUPCL off: closing the port must not drop DTR under the printer.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL);
  t.c_cflag |= CREAD | CLOCAL;
  // Reads are timed by poll, never by the driver.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;

  const speed_t speed = StandardSpeed(state.BaudRate);
  if (speed != B0) {
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
  } else {
    line.CustomRate = true;
  }

  switch (state.ByteSize) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;  // 8, and sizes no UART here supports
  }

  switch (state.Parity) {
    case 1: t.c_cflag |= PARENB | PARODD; break;
    case 2: t.c_cflag |= PARENB; break;
    case 3: t.c_cflag |= PARENB | CMSPAR | PARODD; break;  // mark
    case 4: t.c_cflag |= PARENB | CMSPAR; break;           // space
    default: break;
  }
  // fParity only turns on checking of received parity. Replacing a bad byte with
  // ErrorChar has no termios form: Linux can only drop it (IGNPAR), mark it (PARMRK) or
  // pass it as 0, which is what it does here.
  if (state.Flags & kDcbParity) t.c_iflag |= INPCK;

  // termios has no 1.5 stop bits; a 16550 sends 1.5 for CSTOPB with 5 data bits, the
  // only size at which 1.5 is valid at all.
  if (state.StopBits != 0) t.c_cflag |= CSTOPB;

  // CRTSCTS ties both directions together: CTS gates output and RTS signals input room.
  if ((state.Flags & kDcbOutxCtsFlow) ||
      (state.Flags & kDcbRtsControlMask) == kDcbRtsControlHandshake) {
    t.c_cflag |= CRTSCTS;
  }
  // No termios form for DSR output flow, DSR sensitivity, DTR handshake, continuing
  // after XOFF, the XON/XOFF limits (the tty layer fixes its own) or dropping NUL bytes.
  if (state.Flags & kDcbOutX) t.c_iflag |= IXON;
  if (state.Flags & kDcbInX) t.c_iflag |= IXOFF;
  t.c_cc[VSTART] = static_cast<cc_t>(state.XonChar);
  t.c_cc[VSTOP] = static_cast<cc_t>(state.XoffChar);
  return line;
}

TLineState TermiosToLineState(const termios& tio, const TLineState& known) {
  TLineState s = known;
  const std::uint32_t rate = SpeedRate(cfgetospeed(&tio));
  if (rate != 0) s.BaudRate = rate;

  switch (tio.c_cflag & CSIZE) {
    case CS5: s.ByteSize = 5; break;
    case CS6: s.ByteSize = 6; break;
    case CS7: s.ByteSize = 7; break;
    default: s.ByteSize = 8; break;
  }
  if (!(tio.c_cflag & PARENB)) {
    s.Parity = 0;
  } else if (tio.c_cflag & CMSPAR) {
    s.Parity = (tio.c_cflag & PARODD) ? 3 : 4;
  } else {
    s.Parity = (tio.c_cflag & PARODD) ? 1 : 2;
  }
  if (!(tio.c_cflag & CSTOPB)) {
    s.StopBits = 0;
  } else if (known.StopBits == 0) {
    s.StopBits = 2;
  }

  auto setFlag = [&s](std::uint32_t bit, bool on) { s.Flags = on ? (s.Flags | bit) : (s.Flags & ~bit); };
  setFlag(kDcbBinary, true);
  setFlag(kDcbParity, (tio.c_iflag & INPCK) != 0);
  setFlag(kDcbOutX, (tio.c_iflag & IXON) != 0);
  setFlag(kDcbInX, (tio.c_iflag & IXOFF) != 0);
  const bool hardware = (tio.c_cflag & CRTSCTS) != 0;
  setFlag(kDcbOutxCtsFlow, hardware);
  if (hardware) {
    s.Flags = (s.Flags & ~kDcbRtsControlMask) | kDcbRtsControlHandshake;
  } else if ((s.Flags & kDcbRtsControlMask) == kDcbRtsControlHandshake) {
    s.Flags = (s.Flags & ~kDcbRtsControlMask) | kDcbRtsControlEnable;
  }
  s.XonChar = tio.c_cc[VSTART];
  s.XoffChar = tio.c_cc[VSTOP];
  return s;
}

TModemLines LineStateModemLines(const TLineState& state) {
  TModemLines lines;
  // DTR handshake has no Linux form: the line is simply raised.
  if ((state.Flags & kDcbDtrControlMask) == 0) {
    lines.Clear |= TIOCM_DTR;
  } else {
    lines.Set |= TIOCM_DTR;
  }
  switch (state.Flags & kDcbRtsControlMask) {
    case 0: lines.Clear |= TIOCM_RTS; break;
    case kDcbRtsControlHandshake: break;  // CRTSCTS drives RTS
    default: lines.Set |= TIOCM_RTS; break;  // toggle (RTS while sending) has no termios form
  }
  return lines;
}

}  // namespace talven
