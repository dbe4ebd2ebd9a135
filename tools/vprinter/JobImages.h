// TJobImages: the virtual printer's paper. Every job, whichever interface it came
// through, is rendered from the one printer state they share (a code page or Chinese mode
// set by one job holds for the next, as in a real printer), and its images are written
// beside the job's saved bytes: 0003-usb.prn gives 0003-usb.png, or 0003-usb-1.png,
// 0003-usb-2.png, ... when the job has several cuts.
//
// Thread contract: RenderJob may be called from any thread; jobs are rendered one at a
// time, in the order their calls take the lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "tools/vprinter/PrinterLog.h"
#include "tools/vprinter/decoder/PrinterDecoder.h"
#include "tools/vprinter/render/ReceiptRenderer.h"

namespace talven::vprinter {

class TJobImages {
 public:
  // Throws render::EFontError when the fonts cannot be loaded.
  explicit TJobImages(int paperDots, const render::TFontFiles& fonts = render::TFontFiles());

  // Renders the job and writes its images beside `jobFile`. Returns one line (kind
  // "receipt") per image naming its file and size, or saying that nothing was printed,
  // and one per note: the paper cap reached, what is not drawn, a file not written.
  std::vector<TDecodedLine> RenderJob(const std::vector<std::uint8_t>& bytes, const std::filesystem::path& jobFile);

 private:
  std::mutex mutex_;
  render::TReceiptRenderer renderer_;
  render::TRenderSettings settings_;
  render::TPrinterState state_;
};

// Paper widths by the --paper option's millimetres.
int PaperDots(int paperMm);

// Gives `log` a job renderer that writes each job's images beside its bytes. When the
// fonts are missing the printer goes on without images and the log says why.
void RenderJobImages(TPrinterLog& log, int paperMm);

}  // namespace talven::vprinter
