#include "tools/vprinter/JobImages.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <utility>

#include "tools/vprinter/render/NvMemory.h"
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

// Written under a temporary name and renamed: a run stopped meanwhile leaves the old file.
std::string WriteWhole(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  const std::filesystem::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return "cannot write " + temporary.string();
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  return error ? "cannot rename " + temporary.string() + ": " + error.message() : std::string();
}

}  // namespace

TJobImages::TJobImages(int paperDots, const render::TFontFiles& fonts) : renderer_(fonts) {
  settings_.PaperDots = paperDots;
}

std::string TJobImages::KeepNvMemoryIn(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  nvFile_ = file;
  std::error_code error;
  const auto status = std::filesystem::status(file, error);
  if (status.type() == std::filesystem::file_type::not_found) return "";
  if (error) return "cannot read " + file.string() + ": " + error.message();
  if (status.type() != std::filesystem::file_type::regular) return "cannot read " + file.string() + ": not a file";
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> job((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return "cannot read " + file.string();
  // The file is the job that defines them: run on a printer of its own, whose NV images
  // are then this one's.
  render::TPrinterState loaded;
  renderer_.Render(job, settings_, loaded);
  state_.Stored.NvGraphics = loaded.Stored.NvGraphics;
  state_.Stored.NvBitImages = loaded.Stored.NvBitImages;
  nvWritten_ = state_.NvChanges;
  return "";
}

std::vector<TDecodedLine> TJobImages::RenderJob(const std::vector<std::uint8_t>& bytes,
                                                const std::filesystem::path& jobFile) {
  std::vector<render::TPaperImage> images;
  render::TRenderReport report;
  std::string nvNote;
  {
    std::lock_guard lock(mutex_);
    images = renderer_.Render(bytes, settings_, state_, &report);
    if (!nvFile_.empty() && state_.NvChanges != nvWritten_) {
      nvNote = WriteWhole(nvFile_, render::NvMemoryJob(state_.Stored));
      nvWritten_ = state_.NvChanges;
    }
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
  if (!nvNote.empty()) lines.push_back(ReceiptLine(end, "NV images not kept: " + nvNote));
  return lines;
}

int PaperDots(int paperMm) { return paperMm == 58 ? render::kPaper58Dots : render::kPaper80Dots; }

void RenderJobImages(TPrinterLog& log, int paperMm, const std::filesystem::path& nvFile) {
  std::shared_ptr<TJobImages> images;
  try {
    images = std::make_shared<TJobImages>(PaperDots(paperMm));
  } catch (const render::EFontError& e) {
    log.Note(std::string("vprinter: no receipt images: ") + e.what() + " (bash scripts/setup.sh installs the fonts)");
    return;
  }
  if (!nvFile.empty()) {
    const std::string trouble = images->KeepNvMemoryIn(nvFile);
    log.Note(trouble.empty() ? "vprinter: NV images kept in " + nvFile.string()
                             : "vprinter: NV images start empty: " + trouble);
  }
  log.SetJobRenderer([images](const std::vector<std::uint8_t>& bytes, const std::filesystem::path& jobFile) {
    return images->RenderJob(bytes, jobFile);
  });
}

}  // namespace talven::vprinter
