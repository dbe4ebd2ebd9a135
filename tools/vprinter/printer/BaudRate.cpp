#include "tools/vprinter/printer/BaudRate.h"

#include <array>
#include <string>

namespace talven::vprinter {

const char* const BaudRateNames = "1200|2400|4800|9600|19200|38400|57600|115200";

std::optional<unsigned> ParseBaudRate(std::string_view text) {
  static constexpr std::array<unsigned, 8> kRates = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
  for (unsigned rate : kRates) {
    if (text == std::to_string(rate)) return rate;
  }
  return std::nullopt;
}

}  // namespace talven::vprinter
