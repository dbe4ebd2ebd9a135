// TReceiptRenderer: what a receipt printer would print for a job's bytes, as images of
// the paper at the printer's dot geometry (203 dpi, one pixel per dot, black on white).
// Each cut ends one image; paper fed with nothing printed on it is white; a job that
// moves no paper (a drawer kick, the buzzer, a cut alone, a firmware download, the
// factory parameters) gives no image.
//
// Drawn: text in Font A (12 x 24), Font B (9 x 17) and double-byte characters (24 x 24)
// with ESC ! / GS ! / FS ! sizes, emphasis, underline, reverse, alignment, line spacing,
// tabs and positions, margins; the code pages' graphic characters as lines and blocks;
// raster images (GS v 0) and column bit images (ESC *); barcodes (GS k, with GS H, GS f,
// GS h, GS w) and QR codes and PDF417 (GS ( k), encoded by zint; stored images (GS ( L and
// GS 8 L graphics in the print buffer, NV and download memory; FS q / FS p; GS * / GS /);
// feeds and cuts. Text goes through the printer's code page (ESC t, the factory code
// page), its international set (ESC R) or its Chinese mode (FS &, FS .) or UTF-8 (FS ( C).
// Every command takes exactly its bytes (tools/vprinter/commands), so no parameter byte
// is ever printed as text. User-defined characters, page mode, rotation and upside-down
// printing are passed over; the report says so, and names each unknown command once.
//
// A job's paper is capped (TRenderSettings), and so is a line's list of characters and
// images: a job of any bytes renders in time and memory bounded by its length, and the
// report says when a cap cut it short.
//
// Thread contract: one renderer (fonts and caches) belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tools/vprinter/render/GlyphSet.h"
#include "tools/vprinter/render/PaperImage.h"
#include "tools/vprinter/render/PrinterState.h"

namespace talven::render {

inline constexpr int kPaper80Dots = 576;  // 72 mm printable at 8 dots per mm
inline constexpr int kPaper58Dots = 384;  // 48 mm

struct TRenderSettings {
  int PaperDots = kPaper80Dots;
  // Dot lines a job may fill, its images together: 5 m of paper, 20 s of a real
  // printer's printing.
  std::size_t MaxDotLines = 40000;
  // Images (cuts) a job may give; later ones are counted, not kept.
  std::size_t MaxImages = 100;
};

struct TRenderReport {
  std::size_t Images = 0;    // handed to the sink
  std::size_t DotLines = 0;  // their lengths together
  bool PaperLimitReached = false;
  std::size_t ImagesLeftOut = 0;  // past MaxImages
  // What the images leave out or show differently, each said once: "barcode not drawn".
  std::vector<std::string> Notes;
};

// Receives each image as its cut (or the job's end) completes it.
using TImageSink = std::function<void(TPaperImage&&)>;

class TReceiptRenderer {
 public:
  // Throws EFontError when a font cannot be loaded.
  explicit TReceiptRenderer(const TFontFiles& fonts = TFontFiles());
  ~TReceiptRenderer();
  TReceiptRenderer(const TReceiptRenderer&) = delete;
  TReceiptRenderer& operator=(const TReceiptRenderer&) = delete;

  // Renders one job starting from `state`, which it leaves as the printer would be after
  // the job. A line still in the buffer at the end of the job is printed.
  TRenderReport Render(std::span<const std::uint8_t> job, const TRenderSettings& settings, TPrinterState& state,
                       const TImageSink& sink);

  // The same, keeping the images.
  std::vector<TPaperImage> Render(std::span<const std::uint8_t> job, const TRenderSettings& settings,
                                  TPrinterState& state, TRenderReport* report = nullptr);

 private:
  struct TResources;
  std::unique_ptr<TResources> resources_;
};

}  // namespace talven::render
