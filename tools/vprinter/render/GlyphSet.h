// Character glyphs from real fonts, rasterised by FreeType at the printer's cell sizes:
// Font A 12 x 24 dots, Font B 9 x 17, double-byte characters 24 x 24. Single-byte text
// comes from DejaVu Sans Mono (its bold face for emphasis), double-byte text from
// WenQuanYi Micro Hei; each font stands in for characters the other lacks, and a
// character neither has is a hollow box. The graphic characters (box drawing, blocks,
// shades) are drawn as the lines and blocks they are, filling the cell.
//
// The same fonts give the same dots on any machine: outlines are rendered without
// hinting (whose result depends on the FreeType version and its settings) and without
// embedded bitmaps, and a dot is black where the glyph covers enough of it.
//
// Thread contract: a TGlyphSet (FreeType faces and a cache) belongs to one thread at a
// time; the glyphs it hands out are immutable and may outlive it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace talven::render {

enum class TCell : std::uint8_t { FontA, FontB, Wide };

struct TCellSize {
  int Width;
  int Height;
};
TCellSize CellSize(TCell cell);

// One character in its cell, one byte per dot (1 = black), row after row.
struct TGlyph {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint8_t> Dots;
};

// Where the Debian packages put the fonts (fonts-dejavu-core, fonts-wqy-microhei).
struct TFontFiles {
  std::filesystem::path Mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
  std::filesystem::path MonoBold = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";
  std::filesystem::path Chinese = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
};

// A font that cannot be loaded; what() names the file.
class EFontError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TGlyphSet {
 public:
  // Throws EFontError when a font file is missing or unreadable.
  explicit TGlyphSet(const TFontFiles& files = TFontFiles());
  ~TGlyphSet();
  TGlyphSet(const TGlyphSet&) = delete;
  TGlyphSet& operator=(const TGlyphSet&) = delete;

  // The glyph of `c` in `cell`; `bold` for emphasis. Character 0 is a hollow box.
  std::shared_ptr<const TGlyph> Glyph(TCell cell, bool bold, char32_t c);

 private:
  struct TFonts;
  std::shared_ptr<const TGlyph> Rasterise(TCell cell, bool bold, char32_t c);

  std::unique_ptr<TFonts> fonts_;
  std::unordered_map<std::uint32_t, std::shared_ptr<const TGlyph>> cache_;
};

}  // namespace talven::render
