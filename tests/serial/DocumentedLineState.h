// The serial component's documented line state before anything is set: 9600 baud, the
// DCB flag word 0x1391, Xon/Xoff limits of 500. Written out, not taken from the code, so
// that the line-state tests catch a change of the defaults.
#pragma once

#include "transport/serial/SerialDevice.h"

namespace talven::test {

inline TLineState DocumentedLineState() {
  TLineState s;
  s.BaudRate = 9600;
  s.Flags = 0x1391;
  s.XonLim = 500;
  s.XoffLim = 500;
  s.XonChar = 17;
  s.XoffChar = 19;
  return s;
}

}  // namespace talven::test
