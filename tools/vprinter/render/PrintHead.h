// TPrintHead: the printing side of one job's run. The command interpreter hands it
// characters, images, feeds and cuts; it lays them out in the print area under the
// printer's current modes, moves the paper within the job's caps, and hands each cut
// length of paper to the sink. Internal to the renderer.
//
// Thread contract: belongs to the one run of one job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/vprinter/render/GlyphSet.h"
#include "tools/vprinter/render/PaperImage.h"
#include "tools/vprinter/render/PrintLine.h"
#include "tools/vprinter/render/PrinterState.h"
#include "tools/vprinter/render/ReceiptRenderer.h"

namespace talven::render {

class TPrintHead {
 public:
  // `modes` are the printer's, read at each call: a command changes them in between.
  TPrintHead(TGlyphSet& glyphs, const TRenderSettings& settings, const TPrintModes& modes, const TImageSink& sink,
             TRenderReport& report);

  // False once a cap is reached: nothing more is drawn, and callers may skip work.
  bool Drawing() const;
  // Says `text` in the report, once.
  void Note(const std::string& text);

  TCell SingleByteCell() const { return modes_.Font == TFont::B ? TCell::FontB : TCell::FontA; }
  int AreaWidth() const;

  // The line buffer: a character (wrapping a full line first), a column bit image (cut at
  // the print area's edge), the cursor (in dots from the area's left edge).
  void Character(char32_t c, TCell cell);
  void ColumnImage(std::uint8_t mode, int columns, const std::uint8_t* data, std::size_t available);
  void Tab();
  bool LineEmpty() const { return line_.Empty(); }
  int Cursor() const { return line_.Cursor(); }
  void MoveTo(int x) { line_.MoveTo(x); }
  void ClearLine() { line_.Clear(); }

  // Prints the line buffer and moves the paper on by `feed` dots, or by the line's
  // height when that is more.
  void PrintLine(int feed);
  void Feed(int dots) { Advance(dots); }
  // A raster image below what is printed; rows the job cut short print white.
  void RasterImage(std::uint8_t mode, int widthBytes, int rows, const std::uint8_t* data, std::size_t available);
  // Ends the current image, if the paper moved since the last cut.
  void Cut();

 private:
  int AreaLeft() const;
  int Aligned(int width) const;
  int Advance(int rows);

  TGlyphSet& glyphs_;
  const TRenderSettings& settings_;
  const TPrintModes& modes_;
  const TImageSink& sink_;
  TRenderReport& report_;
  TPaperImage paper_;
  bool moved_ = false;  // paper moved since the last cut, drawn or not
  TPrintLine line_;
};

}  // namespace talven::render
