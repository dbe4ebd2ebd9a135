// The rates the printer's serial interface runs at. Pure; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace talven::vprinter {

// "1200|2400|4800|9600|19200|38400|57600|115200"
extern const char* const BaudRateNames;

// One of the rates above, written as its number; nullopt for anything else.
std::optional<unsigned> ParseBaudRate(std::string_view text);

}  // namespace talven::vprinter
