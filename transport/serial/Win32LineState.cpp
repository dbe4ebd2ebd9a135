/*
 * Translates the component's line state to and from the Win32 DCB. Each single bit of the state's
 * flag word maps to one DCB bitfield. The two-bit DTR and RTS controls move by a shift, and the
 * byte fields copy across with casts between char and uint8_t. DcbToLineState sets exactly the
 * kDcb* bits that LineStateToDcb reads, so a round trip keeps every one of them.
 */
#include "transport/serial/Win32LineState.h"

namespace talven {

namespace {

bool Bit(std::uint32_t flags, std::uint32_t bit) { return (flags & bit) != 0; }

}  // namespace

DCB LineStateToDcb(const TLineState& state, const DCB& current) {
  DCB dcb = current;
  dcb.BaudRate = state.BaudRate;
  const std::uint32_t f = state.Flags;
  dcb.fBinary = Bit(f, kDcbBinary);
  dcb.fParity = Bit(f, kDcbParity);
  dcb.fOutxCtsFlow = Bit(f, kDcbOutxCtsFlow);
  dcb.fOutxDsrFlow = Bit(f, kDcbOutxDsrFlow);
  // Two-bit fields: the DCB's own numbering is the field shifted down.
  dcb.fDtrControl = (f >> 4) & 0x3u;
  dcb.fDsrSensitivity = Bit(f, kDcbDsrSensitivity);
  dcb.fTXContinueOnXoff = Bit(f, kDcbTxContinueOnXoff);
  dcb.fOutX = Bit(f, kDcbOutX);
  dcb.fInX = Bit(f, kDcbInX);
  dcb.fErrorChar = Bit(f, kDcbErrorChar);
  dcb.fNull = Bit(f, kDcbNull);
  // RtsControl's two bits sit at 12 and 13: kDcbRtsControlToggle 0x3000 gives (0x3000 >> 12) & 3 =
  // 3, and kDcbRtsControlHandshake 0x2000 gives 2.
  dcb.fRtsControl = (f >> 12) & 0x3u;
  dcb.fAbortOnError = Bit(f, kDcbAbortOnError);
  dcb.fDummy2 = 0;
  dcb.XonLim = state.XonLim;
  dcb.XoffLim = state.XoffLim;
  dcb.ByteSize = state.ByteSize;
  dcb.Parity = state.Parity;
  dcb.StopBits = state.StopBits;
  dcb.XonChar = static_cast<char>(state.XonChar);
  dcb.XoffChar = static_cast<char>(state.XoffChar);
  dcb.ErrorChar = static_cast<char>(state.ErrorChar);
  dcb.EofChar = static_cast<char>(state.EofChar);
  dcb.EvtChar = static_cast<char>(state.EvtChar);
  return dcb;
}

TLineState DcbToLineState(const DCB& dcb) {
  TLineState s;
  s.BaudRate = dcb.BaudRate;
  std::uint32_t f = 0;
  if (dcb.fBinary) f |= kDcbBinary;
  if (dcb.fParity) f |= kDcbParity;
  if (dcb.fOutxCtsFlow) f |= kDcbOutxCtsFlow;
  if (dcb.fOutxDsrFlow) f |= kDcbOutxDsrFlow;
  // This is the inverse shift: fDtrControl 2 becomes 2 << 4 = 0x20, which is
  // kDcbDtrControlHandshake, and the mask keeps the result inside the DTR field.
  f |= (static_cast<std::uint32_t>(dcb.fDtrControl) << 4) & kDcbDtrControlMask;
  if (dcb.fDsrSensitivity) f |= kDcbDsrSensitivity;
  if (dcb.fTXContinueOnXoff) f |= kDcbTxContinueOnXoff;
  if (dcb.fOutX) f |= kDcbOutX;
  if (dcb.fInX) f |= kDcbInX;
  if (dcb.fErrorChar) f |= kDcbErrorChar;
  if (dcb.fNull) f |= kDcbNull;
  f |= (static_cast<std::uint32_t>(dcb.fRtsControl) << 12) & kDcbRtsControlMask;
  if (dcb.fAbortOnError) f |= kDcbAbortOnError;
  s.Flags = f;
  s.XonLim = dcb.XonLim;
  s.XoffLim = dcb.XoffLim;
  s.ByteSize = dcb.ByteSize;
  s.Parity = dcb.Parity;
  s.StopBits = dcb.StopBits;
  // The DCB's char fields may be signed; the cast keeps the byte itself, so a char of -1 becomes
  // 255.
  s.XonChar = static_cast<std::uint8_t>(dcb.XonChar);
  s.XoffChar = static_cast<std::uint8_t>(dcb.XoffChar);
  s.ErrorChar = static_cast<std::uint8_t>(dcb.ErrorChar);
  s.EofChar = static_cast<std::uint8_t>(dcb.EofChar);
  s.EvtChar = static_cast<std::uint8_t>(dcb.EvtChar);
  return s;
}

}  // namespace talven
