#include "tools/vprinter/JobImages.h"

#include <memory>
#include <utility>

#include "tools/vprinter/render/PngFile.h"

namespace talven::vprinter {

namespace {

TDecodedLine ReceiptLine(std::size_t offset, std::string text) {
  TDecodedLine line;
  line.Offset = offset;
  line.Kind = "receipt";
  line.Text = std::move(text);
  return line;
}

std::string Dots(const render::TPaperImage& image) {
  return std::to_string(image.Width()) + " x " + std::to_string(image.Height()) + " dots";
}

}  // namespace

TJobImages::TJobImages(int paperDots, const render::TFontFiles& fonts) : renderer_(fonts) {
  settings_.PaperDots = paperDots;
}

std::vector<TDecodedLine> TJobImages::RenderJob(const std::vector<std::uint8_t>& bytes,
                                                const std::filesystem::path& jobFile) {
  std::vector<render::TPaperImage> images;
  render::TRenderReport report;
  {
    std::lock_guard lock(mutex_);
    images = renderer_.Render(bytes, settings_, state_, &report);
  }
  const std::size_t end = bytes.size();
  std::vector<TDecodedLine> lines;
  if (images.empty()) {
    lines.push_back(ReceiptLine(end, "receipt: nothing printed, no image"));
  } else {
    std::filesystem::path base = jobFile;
    base.replace_extension();
    try {
      const auto paths = render::WriteJobImages(base, images);
      for (std::size_t i = 0; i < images.size(); ++i) {
        const std::string which =
            images.size() == 1 ? std::string() : " " + std::to_string(i + 1) + " of " + std::to_string(images.size());
        lines.push_back(ReceiptLine(end, "receipt image" + which + ": " + paths[i].string() + " (" + Dots(images[i]) + ")"));
      }
    } catch (const render::EPngError& e) {
      lines.push_back(ReceiptLine(end, std::string("receipt image not saved: ") + e.what()));
    }
  }
  if (report.PaperLimitReached) {
    lines.push_back(ReceiptLine(end, "receipt cut short: the job reached the limit of " +
                                         std::to_string(settings_.MaxDotLines) + " dot lines (" +
                                         std::to_string(settings_.MaxDotLines / 8000) + " m of paper); the rest is not drawn"));
  }
  if (report.ImagesLeftOut > 0) {
    lines.push_back(ReceiptLine(end, "receipt images left out: " + std::to_string(report.ImagesLeftOut) +
                                         " more past the limit of " + std::to_string(settings_.MaxImages) + " per job"));
  }
  for (const std::string& note : report.Notes) lines.push_back(ReceiptLine(end, "receipt: " + note));
  return lines;
}

int PaperDots(int paperMm) { return paperMm == 58 ? render::kPaper58Dots : render::kPaper80Dots; }

void RenderJobImages(TPrinterLog& log, int paperMm) {
  std::shared_ptr<TJobImages> images;
  try {
    images = std::make_shared<TJobImages>(PaperDots(paperMm));
  } catch (const render::EFontError& e) {
    log.Note(std::string("vprinter: no receipt images: ") + e.what() + " (bash scripts/setup.sh installs the fonts)");
    return;
  }
  log.SetJobRenderer([images](const std::vector<std::uint8_t>& bytes, const std::filesystem::path& jobFile) {
    return images->RenderJob(bytes, jobFile);
  });
}

}  // namespace talven::vprinter
