// Rates without a B-constant, through termios2. Kept apart because <asm/termbits.h>,
// which defines termios2, clashes with <termios.h>: this header includes neither.
#pragma once

#include <cstdint>

namespace talven {

// Sets input and output rate of an open tty to `rate`; false when the driver refuses.
bool SetCustomBaudRate(int fd, std::uint32_t rate);
// The output rate as the driver holds it, whatever way it was set.
bool ReadBaudRate(int fd, std::uint32_t& rate);

}  // namespace talven
