// The code pages' graphic characters (box drawing U+2500 to U+257F, block elements
// U+2580 to U+259F) drawn as the lines, blocks and shades they are, filling the whole
// cell as a printer's font does, so that rules and frames join from cell to cell. A font's
// outline of them sits inside its em box and leaves gaps (or, lacking the glyph, a hollow
// box).
//
// Thread contract: pure functions; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace talven::render {

bool IsBoxCharacter(char32_t c);

// Sets the dots of `c` in a cell `width` x `height` (one byte per dot, row after row,
// already sized and white). `c` must be a box character.
void DrawBoxCharacter(char32_t c, int width, int height, std::vector<std::uint8_t>& dots);

}  // namespace talven::render
