// How a fault changes an answer on its way out. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/vprinter/printer/PrinterState.h"

namespace talven::vprinter {

// What goes out for `answer` under `fault`: nullopt (nothing) when silent; every byte
// inverted when garbled, which breaks the fixed bits of every status byte and turns an
// identity block's 5F into A0; an identity block without its 00 under partial-id.
std::optional<std::vector<std::uint8_t>> ApplyFault(TFault fault, std::vector<std::uint8_t> answer,
                                                    bool identityBlock);

}  // namespace talven::vprinter
