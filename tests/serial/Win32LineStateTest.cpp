// The line state <-> DCB mapping, as a table: each flag and field lands in its DCB
// member, and the flag word the driver reads is the line state's, bit for bit.
#include "transport/serial/Win32LineState.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <vector>

#include "tests/serial/DocumentedLineState.h"

namespace talven {
namespace {

using test::DocumentedLineState;

// What a driver might report before the component sets anything.
DCB Current() {
  // A DCB as a driver might report it before any setting: nonzero reserved words and fDummy2,
  // abort-on-error on, and non-default baud rate and byte size. Tests can then see what
  // LineStateToDcb overwrites and what it keeps.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = 1200;
  dcb.fAbortOnError = 1;
  dcb.fDummy2 = 0x1234;
  dcb.wReserved = 7;
  dcb.wReserved1 = 9;
  dcb.ByteSize = 7;
  dcb.EofChar = 0x1A;
  dcb.EvtChar = 0x0D;
  return dcb;
}

// The DCB's flag word as the driver receives it.
std::uint32_t FlagWord(const DCB& dcb) {
  // Copies the raw 32-bit bitfield word that follows BaudRate in DCB. Comparing whole words
  // catches bits landing in the wrong position, which per-field reads would hide.
  std::uint32_t word = 0;
  std::memcpy(&word, reinterpret_cast<const std::byte*>(&dcb) + offsetof(DCB, BaudRate) + sizeof dcb.BaudRate,
              sizeof word);
  return word;
}

TEST(Win32LineState, TheDefaultStateIsTheDocumentedDcb) {
  const DCB dcb = LineStateToDcb(DocumentedLineState(), Current());
  // The documented state's flag word, with every other member checked one by one below.
  EXPECT_EQ(FlagWord(dcb), 0x1391u);
  EXPECT_EQ(dcb.BaudRate, 9600u);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, NOPARITY);
  EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
  EXPECT_EQ(dcb.XonLim, 500);
  EXPECT_EQ(dcb.XoffLim, 500);
  EXPECT_EQ(dcb.XonChar, 17);
  EXPECT_EQ(dcb.XoffChar, 19);
  EXPECT_EQ(dcb.ErrorChar, 0);
  // fAbortOnError and fDummy2 come from the state's flag word and so are cleared, while DCBlength
  // and the reserved words keep the driver's values.
  EXPECT_EQ(dcb.fAbortOnError, 0u) << "never set, whatever the driver had";
  EXPECT_EQ(dcb.fDummy2, 0u);
  EXPECT_EQ(dcb.DCBlength, sizeof(DCB)) << "kept from the driver";
  EXPECT_EQ(dcb.wReserved, 7);
  EXPECT_EQ(dcb.wReserved1, 9);
}

TEST(Win32LineState, EachSettingLandsInItsDcbMember) {
  // Change alters one setting of the documented state; Holds checks the DCB member it should
  // reach.
  struct Case {
    const char* Name;
    std::function<void(TLineState&)> Change;
    std::function<bool(const DCB&)> Holds;
  };
  const std::vector<Case> cases{
      {"binary off", [](TLineState& s) { s.Flags &= ~kDcbBinary; }, [](const DCB& d) { return d.fBinary == 0; }},
      {"parity check", [](TLineState& s) { s.Flags |= kDcbParity; }, [](const DCB& d) { return d.fParity == 1; }},
      {"CTS flow", [](TLineState& s) { s.Flags |= kDcbOutxCtsFlow; },
       [](const DCB& d) { return d.fOutxCtsFlow == 1; }},
      {"DSR flow", [](TLineState& s) { s.Flags |= kDcbOutxDsrFlow; },
       [](const DCB& d) { return d.fOutxDsrFlow == 1; }},
      {"DTR disable", [](TLineState& s) { s.Flags &= ~kDcbDtrControlMask; },
       [](const DCB& d) { return d.fDtrControl == DTR_CONTROL_DISABLE; }},
      {"DTR handshake", [](TLineState& s) { s.Flags = (s.Flags & ~kDcbDtrControlMask) | kDcbDtrControlHandshake; },
       [](const DCB& d) { return d.fDtrControl == DTR_CONTROL_HANDSHAKE; }},
      {"DSR sensitivity", [](TLineState& s) { s.Flags |= kDcbDsrSensitivity; },
       [](const DCB& d) { return d.fDsrSensitivity == 1; }},
      {"stop after XOFF", [](TLineState& s) { s.Flags &= ~kDcbTxContinueOnXoff; },
       [](const DCB& d) { return d.fTXContinueOnXoff == 0; }},
      {"no XON/XOFF out", [](TLineState& s) { s.Flags &= ~kDcbOutX; }, [](const DCB& d) { return d.fOutX == 0; }},
      {"no XON/XOFF in", [](TLineState& s) { s.Flags &= ~kDcbInX; }, [](const DCB& d) { return d.fInX == 0; }},
      {"error char", [](TLineState& s) { s.Flags |= kDcbErrorChar; },
       [](const DCB& d) { return d.fErrorChar == 1; }},
      {"drop NUL", [](TLineState& s) { s.Flags |= kDcbNull; }, [](const DCB& d) { return d.fNull == 1; }},
      {"RTS disable", [](TLineState& s) { s.Flags &= ~kDcbRtsControlMask; },
       [](const DCB& d) { return d.fRtsControl == RTS_CONTROL_DISABLE; }},
      {"RTS handshake", [](TLineState& s) { s.Flags = (s.Flags & ~kDcbRtsControlMask) | kDcbRtsControlHandshake; },
       [](const DCB& d) { return d.fRtsControl == RTS_CONTROL_HANDSHAKE; }},
      {"RTS toggle", [](TLineState& s) { s.Flags |= kDcbRtsControlToggle; },
       [](const DCB& d) { return d.fRtsControl == RTS_CONTROL_TOGGLE; }},
      {"115200", [](TLineState& s) { s.BaudRate = 115200; }, [](const DCB& d) { return d.BaudRate == 115200; }},
      {"250000", [](TLineState& s) { s.BaudRate = 250000; }, [](const DCB& d) { return d.BaudRate == 250000; }},
      {"5 bits", [](TLineState& s) { s.ByteSize = 5; }, [](const DCB& d) { return d.ByteSize == 5; }},
      {"odd", [](TLineState& s) { s.Parity = 1; }, [](const DCB& d) { return d.Parity == ODDPARITY; }},
      {"space", [](TLineState& s) { s.Parity = 4; }, [](const DCB& d) { return d.Parity == SPACEPARITY; }},
      {"1.5 stop bits", [](TLineState& s) { s.StopBits = 1; },
       [](const DCB& d) { return d.StopBits == ONE5STOPBITS; }},
      {"2 stop bits", [](TLineState& s) { s.StopBits = 2; }, [](const DCB& d) { return d.StopBits == TWOSTOPBITS; }},
      {"limits", [](TLineState& s) { s.XonLim = 100; s.XoffLim = 2048; },
       [](const DCB& d) { return d.XonLim == 100 && d.XoffLim == 2048; }},
      {"characters", [](TLineState& s) { s.XonChar = 0x05; s.XoffChar = 0xF6; s.ErrorChar = 0x3F; },
       [](const DCB& d) {
         // DCB characters are plain char, which may be signed, so 0xF6 is cast before comparing.
         return d.XonChar == 0x05 && static_cast<std::uint8_t>(d.XoffChar) == 0xF6 && d.ErrorChar == 0x3F;
       }},
  };
  // Each case checks three things: the named member, the whole flag word against the state's
  // flags, and a round trip back to an equal state.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TLineState s = DocumentedLineState();
    c.Change(s);
    const DCB dcb = LineStateToDcb(s, Current());
    EXPECT_TRUE(c.Holds(dcb));
    EXPECT_EQ(FlagWord(dcb), s.Flags) << "the flag word is the state's, bit for bit";
    EXPECT_EQ(DcbToLineState(dcb), s) << "and reads back unchanged";
  }
}

// EofChar and EvtChar are read from the driver's DCB and must be written back unchanged.
TEST(Win32LineState, FieldsTheStateReadsFromTheDriverGoBackUnchanged) {
  // The component keeps EofChar and EvtChar as the driver had them: get -> set.
  const TLineState read = DcbToLineState(Current());
  EXPECT_EQ(read.EofChar, 0x1A);
  EXPECT_EQ(read.EvtChar, 0x0D);
  TLineState applied = DocumentedLineState();
  applied.EofChar = read.EofChar;
  applied.EvtChar = read.EvtChar;
  const DCB dcb = LineStateToDcb(applied, Current());
  EXPECT_EQ(dcb.EofChar, 0x1A);
  EXPECT_EQ(dcb.EvtChar, 0x0D);
}

}  // namespace
}  // namespace talven
