// Line state <-> DCB, as pure functions: the device code only does GetCommState ->
// convert -> SetCommState.
//
// Thread contract: pure functions, any thread.
#pragma once

#include <windows.h>

#include "transport/serial/SerialDevice.h"

namespace talven {

// The state's fields on top of `current`: DCBlength and the reserved words keep what
// the driver reported. Every flag comes from the state's flag word, fDummy2 is cleared.
DCB LineStateToDcb(const TLineState& state, const DCB& current);

// The DCB's fields and flags as a line state.
TLineState DcbToLineState(const DCB& dcb);

}  // namespace talven
