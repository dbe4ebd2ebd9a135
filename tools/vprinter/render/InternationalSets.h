// ESC R: the international character sets, which replace twelve ASCII characters
// (# $ @ [ \ ] ^ ` { | } ~) with letters and signs of a country.
//
// Thread contract: pure functions; any thread.
#pragma once

#include <cstdint>

namespace talven::render {

// The sets drawn: 0 U.S.A. to 16 Vietnam. Any other set is drawn as U.S.A.
inline constexpr std::uint8_t kInternationalSets = 17;

// The character of ASCII `byte` (0x20 to 0x7E) in set `set`.
char32_t InternationalCharacter(std::uint8_t set, std::uint8_t byte);

// "France", "Germany", ...; nullptr for a set not drawn.
const char* InternationalSetName(std::uint8_t set);

}  // namespace talven::render
