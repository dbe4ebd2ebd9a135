// Line state <-> termios, as pure functions: device code only does get -> convert -> set.
#pragma once

#include <termios.h>

#include <cstdint>

#include "transport/serial/SerialDevice.h"

namespace talven {

struct TTermiosLine {
  termios Tio{};
  // The rate has no B-constant: the caller sets it through termios2 afterwards.
  bool CustomRate = false;
};

// Standard B-constant for a rate, or B0 when there is none.
speed_t StandardSpeed(std::uint32_t rate);
// Rate of a B-constant, or 0 for one that is not a plain rate (B0, BOTHER).
std::uint32_t SpeedRate(speed_t speed);

// Raw mode with the state's settings, on top of `current` (fields that the line state
// does not cover keep their values).
TTermiosLine LineStateToTermios(const TLineState& state, const termios& current);

// What termios can say about the line; the rest (limits, DSR and DTR handshakes, the
// error and null-byte handling, a rate set through termios2) comes from `known`.
TLineState TermiosToLineState(const termios& tio, const TLineState& known);

// Modem-line bits (TIOCM_DTR, TIOCM_RTS) to raise and to drop for a state.
struct TModemLines {
  int Set = 0;
  int Clear = 0;
};
TModemLines LineStateModemLines(const TLineState& state);

}  // namespace talven
