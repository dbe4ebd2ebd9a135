// TPrintHead: the printing side of one job's run. The command interpreter hands it
// characters, images, symbols, feeds and cuts; it lays them out in the print area under
// the printer's current modes, moves the paper within the job's caps, and hands each cut
// length of paper to the sink. Internal to the renderer.
//
// What is drawn may reach below the paper moved so far (a character's drop): those dots
// wait on paper that the next feed takes in, and are cut off if the paper is cut first.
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
#include "tools/vprinter/render/StoredImage.h"
#include "tools/vprinter/render/Symbols.h"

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
  // height when that is more; with no feed, past the whole line and its drop.
  void PrintLine(int feed);
  void Feed(int dots) { Advance(dots); }
  // An image below what is printed, at the current justification, each dot `scaleX` by
  // `scaleY` dots. The paper moves by `height` rows of it, which may be more than the
  // image has (a raster the job cut short prints white below).
  void Image(const TStoredImage& image, int scaleX, int scaleY, int height);
  void Image(const TStoredImage& image, int scaleX, int scaleY) { Image(image, scaleX, scaleY, image.Height); }
  // A barcode below what is printed: its modules `moduleDots` wide and `height` tall, its
  // text above and/or below in the font GS f chose. Not printed when wider than the area.
  void Barcode(const TSymbol& symbol, int moduleDots, int height);
  // A 2D code: modules `moduleDots` wide and `rowDots` tall.
  void MatrixCode(const TSymbol& symbol, const std::string& what, int moduleDots, int rowDots);
  // Ends the current image, if the paper moved since the last cut.
  void Cut();
  // A cut once the paper has moved `dots` further (GS V's preset cut); at the job's end
  // the paper is fed there.
  void ReserveCut(int dots);
  // The job's end: the line buffer printed, a reserved cut made, the last image ended.
  void Finish();

 private:
  int AreaLeft() const;
  int Aligned(int width) const;
  int Advance(int rows);
  // Paper under rows up to `bottom` (exclusive), beyond the paper moved so far if needed,
  // within the job's cap.
  void Reach(int bottom);
  void CutIfReserved();
  void NoteFullLine();
  void BarcodeText(const std::string& text, int left, int width);

  TGlyphSet& glyphs_;
  const TRenderSettings& settings_;
  const TPrintModes& modes_;
  const TImageSink& sink_;
  TRenderReport& report_;
  TPaperImage paper_;
  int position_ = 0;    // rows the paper has moved since the last cut
  bool moved_ = false;  // paper moved since the last cut, drawn or not
  int reservedCut_ = -1;  // the row of a preset cut, or -1
  bool fullLineNoted_ = false;
  TPrintLine line_;
};

}  // namespace talven::render
