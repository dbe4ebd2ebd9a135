// The constant printer commands that the tests send, byte for byte.
#pragma once

#include <array>
#include <cstdint>

#include "common/MemoryStream.h"

namespace talven {

// ESC p 0 128 128: kick the cash drawer on pin 2, 256 ms on, 256 ms off.
inline constexpr std::array<std::uint8_t, 5> DrawerKickTrailer{0x1B, 0x70, 0x00, 0x80, 0x80};
inline constexpr std::array<std::uint8_t, 2> FeedCommand{0x0D, 0x0A};
inline constexpr std::array<std::uint8_t, 4> BuzzerCommand{0x1B, 0x42, 0x01, 0x04};
inline constexpr std::array<std::uint8_t, 2> CutterCommand{0x1B, 0x69};
// Same two leading bytes as the paper-out reprint switch, but with no parameter byte.
inline constexpr std::array<std::uint8_t, 2> RestartCommand{0x1F, 0x72};

// The counted cutter test's job: 1D 56 repeated, `count` x 4 bytes in all.
TByteBuffer CutterTestBlock(int count);

}  // namespace talven
