// TJobImages: the virtual printer's paper. Every job, whichever interface it came
// through, is rendered from the one printer state they share (a code page or Chinese mode
// set by one job holds for the next, as in a real printer, and so do the images it stores),
// and its images are written beside the job's saved bytes: 0003-usb.prn gives
// 0003-usb.png, or 0003-usb-1.png, 0003-usb-2.png, ... when the job has several cuts. With
// an NV file, the NV images are kept there between runs.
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

  // Keeps the NV images in `file` from now on: reads those it holds (a file not there yet
  // holds none) and writes them again after each job that changed them. Returns what went
  // wrong reading it ("" when nothing did); the printer then starts with none.
  std::string KeepNvMemoryIn(const std::filesystem::path& file);

  // Renders the job and writes its images beside `jobFile`. Returns one line (kind
  // "receipt") per image naming its file and size, or saying that nothing was printed,
  // and one per note: the paper cap reached, what is not drawn, a file not written.
  std::vector<TDecodedLine> RenderJob(const std::vector<std::uint8_t>& bytes, const std::filesystem::path& jobFile);

 private:
  std::mutex mutex_;
  render::TReceiptRenderer renderer_;
  render::TRenderSettings settings_;
  render::TPrinterState state_;
  std::filesystem::path nvFile_;
  std::uint64_t nvWritten_ = 0;  // the state's NvChanges when the file was last written
};

// Paper widths by the --paper option's millimetres.
int PaperDots(int paperMm);

// Gives `log` a job renderer that writes each job's images beside its bytes, keeping the
// NV images in `nvFile` when one is given. When the fonts are missing the printer goes on
// without images and the log says why.
void RenderJobImages(TPrinterLog& log, int paperMm, const std::filesystem::path& nvFile = {});

}  // namespace talven::vprinter
