// vprinter_render: renders a print file (a test file, a saved job) to PNG images, as the
// virtual printer does for each job it receives: FILE.png, or FILE-1.png, FILE-2.png, ...
// when the job has several cuts. Used to look at a new test file, and to make the
// renderer's golden images.
#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/vprinter/render/PngFile.h"
#include "tools/vprinter/render/ReceiptRenderer.h"

namespace {

const char* const kUsage =
    "usage: vprinter_render [--paper 80|58] [--code-page N] FILE [OUTPUT-BASE]\n"
    "Writes what a receipt printer would print for FILE as OUTPUT-BASE.png (default: FILE\n"
    "without its extension), or OUTPUT-BASE-1.png, -2.png, ... when it has several cuts: at\n"
    "most 100 images, and it says how many more it left out. It never writes over FILE.\n"
    "--code-page: the factory code page, a number of the station's table (default 255,\n"
    "CHINESE).\n";

// Whether writing `output` would replace `input`: the same file, by any name.
bool SameFile(const std::filesystem::path& input, const std::filesystem::path& output) {
  std::error_code error;
  return std::filesystem::exists(output, error) && std::filesystem::equivalent(input, output, error);
}

bool Number(const std::string& text, unsigned max, unsigned& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value <= max;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace talven::render;
  TRenderSettings settings;
  unsigned codePage = kCodePageChinese;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if ((arg == "--paper" || arg == "--code-page") && i + 1 < argc) {
      const std::string value = argv[++i];
      unsigned number = 0;
      if (arg == "--paper" && (value == "80" || value == "58")) {
        settings.PaperDots = value == "80" ? kPaper80Dots : kPaper58Dots;
      } else if (arg == "--code-page" && Number(value, 255, number)) {
        codePage = number;
      } else {
        std::fprintf(stderr, "vprinter_render: %s %s: not a valid value\n%s", arg.c_str(), value.c_str(), kUsage);
        return 2;
      }
    } else if (!arg.starts_with("--")) {
      files.push_back(arg);
    } else {
      std::fprintf(stderr, "vprinter_render: unknown argument \"%s\"\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (files.empty() || files.size() > 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::ifstream in(files[0], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "vprinter_render: cannot read %s\n", files[0].c_str());
    return 1;
  }
  const std::vector<std::uint8_t> job((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::path base = files.size() == 2 ? std::filesystem::path(files[1])
                                                 : std::filesystem::path(files[0]).replace_extension();
  try {
    TReceiptRenderer renderer;
    TPrinterState state = TPrinterState::PoweredOn(static_cast<std::uint8_t>(codePage));
    TRenderReport report;
    const auto images = renderer.Render(job, settings, state, &report);
    // Its images' names are known before any is written: none may be the input.
    for (std::size_t i = 0; i < images.size(); ++i) {
      std::filesystem::path path = base;
      path += images.size() == 1 ? std::string(".png") : "-" + std::to_string(i + 1) + ".png";
      if (SameFile(files[0], path)) {
        std::fprintf(stderr, "vprinter_render: %s is the input file: not written over (give another OUTPUT-BASE)\n",
                     path.c_str());
        return 1;
      }
    }
    for (const auto& path : WriteJobImages(base, images)) std::printf("%s\n", path.c_str());
    if (images.empty()) std::printf("nothing printed\n");
    if (report.PaperLimitReached) std::printf("paper limit reached: %zu dot lines\n", settings.MaxDotLines);
    if (report.ImagesLeftOut > 0) {
      std::printf("%zu images past the limit of %zu not written\n", report.ImagesLeftOut, settings.MaxImages);
    }
    for (const auto& note : report.Notes) std::printf("%s\n", note.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vprinter_render: %s\n", e.what());
    return 1;
  }
  return 0;
}
