#include "tools/vprinter/render/GlyphSet.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <string>

#include "tools/vprinter/render/BoxDrawing.h"

namespace talven::render {

namespace {

// Coverage (of 255) from which a dot is black. Below one half, so that the thin strokes
// of small text print solid, as a thermal head's dots do.
constexpr unsigned kInk = 96;
// Where an ideograph's em box sits in its 24-dot cell: its bottom is 0.12 em below the
// baseline in these fonts.
constexpr double kWideBaseline = 0.88;
// A job of many different characters must not grow the cache without end.
constexpr std::size_t kMaxCachedGlyphs = 8192;

struct TLibraryDeleter {
  void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct TFaceDeleter {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using TLibrary = std::unique_ptr<FT_LibraryRec_, TLibraryDeleter>;
using TFace = std::unique_ptr<FT_FaceRec_, TFaceDeleter>;

// Size (26.6 pixels) and baseline (rows below the cell's top) of the glyphs of a cell.
struct TLayout {
  FT_F26Dot6 Size = 0;
  int Baseline = 0;
};

}  // namespace

struct TGlyphSet::TFonts {
  TLibrary Library;
  TFace Mono;
  TFace MonoBold;
  TFace Chinese;
  TLayout Layouts[3];
};

TCellSize CellSize(TCell cell) {
  switch (cell) {
    case TCell::FontA:
      return {12, 24};
    case TCell::FontB:
      return {9, 17};
    case TCell::Wide:
      return {24, 24};
  }
  return {12, 24};
}

namespace {

TFace OpenFace(FT_Library library, const std::filesystem::path& file) {
  FT_Face face = nullptr;
  if (FT_New_Face(library, file.c_str(), 0, &face) != 0 || face == nullptr) {
    throw EFontError("cannot load the font " + file.string());
  }
  TFace owned(face);
  if (!FT_IS_SCALABLE(face)) throw EFontError("not an outline font: " + file.string());
  return owned;
}

// The largest size at which the monospace font's advance and its ascent plus descent
// fit the cell, so no glyph is clipped and the columns line up.
TLayout SingleByteLayout(FT_Face mono, TCellSize cell) {
  const double em = mono->units_per_EM;
  const double advance = static_cast<double>(mono->max_advance_width) / em;
  const double height = static_cast<double>(mono->ascender - mono->descender) / em;
  const double pixels = std::min(cell.Width / advance, cell.Height / height);
  TLayout layout;
  layout.Size = static_cast<FT_F26Dot6>(std::floor(pixels * 64.0));
  layout.Baseline = static_cast<int>(std::lround(static_cast<double>(layout.Size) / 64.0 * mono->ascender / em));
  return layout;
}

}  // namespace

TGlyphSet::TGlyphSet(const TFontFiles& files) : fonts_(std::make_unique<TFonts>()) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) throw EFontError("FreeType could not start");
  fonts_->Library.reset(library);
  fonts_->Mono = OpenFace(library, files.Mono);
  fonts_->MonoBold = OpenFace(library, files.MonoBold);
  fonts_->Chinese = OpenFace(library, files.Chinese);
  fonts_->Layouts[static_cast<int>(TCell::FontA)] = SingleByteLayout(fonts_->Mono.get(), CellSize(TCell::FontA));
  fonts_->Layouts[static_cast<int>(TCell::FontB)] = SingleByteLayout(fonts_->Mono.get(), CellSize(TCell::FontB));
  const TCellSize wide = CellSize(TCell::Wide);
  fonts_->Layouts[static_cast<int>(TCell::Wide)] = {wide.Height * 64, static_cast<int>(std::lround(wide.Height * kWideBaseline))};
}

TGlyphSet::~TGlyphSet() = default;

std::shared_ptr<const TGlyph> TGlyphSet::Glyph(TCell cell, bool bold, char32_t c) {
  const std::uint32_t key = static_cast<std::uint32_t>(c & 0x1FFFFF) | static_cast<std::uint32_t>(cell) << 22 |
                            (bold ? 1u << 21 : 0u);
  if (const auto found = cache_.find(key); found != cache_.end()) return found->second;
  if (cache_.size() >= kMaxCachedGlyphs) cache_.clear();
  auto glyph = Rasterise(cell, bold, c);
  cache_.emplace(key, glyph);
  return glyph;
}

std::shared_ptr<const TGlyph> TGlyphSet::Rasterise(TCell cell, bool bold, char32_t c) {
  const TCellSize size = CellSize(cell);
  auto glyph = std::make_shared<TGlyph>();
  glyph->Width = size.Width;
  glyph->Height = size.Height;
  glyph->Dots.assign(static_cast<std::size_t>(size.Width * size.Height), 0);
  if (c == U' ' || c == 0x3000) return glyph;
  if (IsBoxCharacter(c)) {
    DrawBoxCharacter(c, size.Width, size.Height, glyph->Dots);
    return glyph;
  }

  // Single-byte text prefers the monospace font, double-byte text the Chinese one.
  FT_Face faces[2] = {bold ? fonts_->MonoBold.get() : fonts_->Mono.get(), fonts_->Chinese.get()};
  if (cell == TCell::Wide) std::swap(faces[0], faces[1]);
  FT_Face face = nullptr;
  FT_UInt index = 0;
  // Character 0 stands for a byte no character can be made of: no font is asked.
  for (FT_Face candidate : faces) {
    index = c == 0 ? 0 : FT_Get_Char_Index(candidate, c);
    if (index != 0) {
      face = candidate;
      break;
    }
  }

  const TLayout& layout = fonts_->Layouts[static_cast<int>(cell)];
  bool drawn = false;
  if (face != nullptr && FT_Set_Char_Size(face, 0, layout.Size, 72, 72) == 0) {
    // Centred in the cell at a fraction of a dot: the outline is moved before it is
    // rendered, not rounded to whole dots first.
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
        face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
      const FT_Pos advance = face->glyph->linearHoriAdvance >> 10;  // 16.16 to 26.6
      FT_Outline_Translate(&face->glyph->outline, (size.Width * 64 - advance) / 2, 0);
      if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
        const FT_Bitmap& bitmap = face->glyph->bitmap;
        const int left = face->glyph->bitmap_left;
        const int top = layout.Baseline - face->glyph->bitmap_top;
        for (unsigned row = 0; row < bitmap.rows; ++row) {
          const int y = top + static_cast<int>(row);
          if (y < 0 || y >= size.Height) continue;
          const unsigned char* source = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
          for (unsigned column = 0; column < bitmap.width; ++column) {
            const int x = left + static_cast<int>(column);
            if (x < 0 || x >= size.Width || source[column] < kInk) continue;
            glyph->Dots[static_cast<std::size_t>(y * size.Width + x)] = 1;
          }
        }
        drawn = true;
      }
    }
  }

  if (!drawn) {
    // No font has it: a hollow box, as a printer shows a character it cannot print.
    for (int y = 2; y < size.Height - 2; ++y) {
      for (int x = 1; x < size.Width - 1; ++x) {
        const bool edge = y == 2 || y == size.Height - 3 || x == 1 || x == size.Width - 2;
        if (edge) glyph->Dots[static_cast<std::size_t>(y * size.Width + x)] = 1;
      }
    }
  } else if (bold && face != fonts_->MonoBold.get()) {
    // Emphasis without a bold face: each dot printed twice, one dot apart, the way a
    // printer double-strikes.
    for (int y = 0; y < size.Height; ++y) {
      for (int x = size.Width - 1; x > 0; --x) {
        auto& dot = glyph->Dots[static_cast<std::size_t>(y * size.Width + x)];
        dot = static_cast<std::uint8_t>(dot | glyph->Dots[static_cast<std::size_t>(y * size.Width + x - 1)]);
      }
    }
  }
  return glyph;
}

}  // namespace talven::render
