// The virtual printer's rendering speed in dot lines per second, against a real printer's
// 250 mm/s (2,000 dot lines per second at 8 dots per mm). Goal: at least 50 times as
// fast. Measured for a few kinds of job: rendered to images, encoded as PNG, and written as
// files as the printer does for every job; glyphs are cached after the first job, as they
// are in a printer that has been running.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"
#include "tests/vprinter/RenderCases.h"
#include "tools/samples/SampleFiles.h"
#include "tools/vprinter/render/PngFile.h"
#include "tools/vprinter/render/ReceiptRenderer.h"

namespace {

using Clock = std::chrono::steady_clock;
using talven::render_test::Bytes;
using talven::render_test::Cmd;
using talven::render_test::Encoded;
using talven::render_test::Text;
using talven::render_test::operator+;

constexpr double kRealPrinterDotLinesPerSecond = 2000.0;
constexpr double kGoal = 50.0;
constexpr int kRepetitions = 9;

struct TJobKind {
  const char* Name;
  Bytes Job;
};

Bytes TextReceipt() {
  Bytes job = Cmd({0x1B, '@', 0x1C, '.'});
  for (int i = 0; i < 200; ++i) {
    job = job + Text("Item " + std::to_string(i) + " of the day's long receipt, price  " + std::to_string(i % 97) + ".50") +
          Cmd({0x0A});
  }
  return job + Cmd({0x1D, 'V', 'B', 0});
}

Bytes ChineseReceipt() {
  Bytes job = Cmd({0x1B, '@', 0x1C, '&'});
  for (int i = 0; i < 200; ++i) {
    job = job + Encoded("商品名称：热敏打印纸 八十毫米 数量二 单价三元五角", "GB18030") + Cmd({0x0A});
  }
  return job + Cmd({0x1D, 'V', 'B', 0});
}

Bytes TallRaster() {
  talven::samples::TBlackBlockShape shape;
  shape.WidthBytes = 72;
  shape.Rows = 4000;
  return talven::samples::BlackBlockSample(shape);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const talven::test::TTempFolder folder;
  talven::render::TReceiptRenderer renderer;
  const talven::render::TRenderSettings settings;
  const std::vector<TJobKind> kinds = {{"shop receipt: logo, barcode, QR", talven::render_test::ShopReceipt()},
                                       {"sample receipt (receipt.bin)", talven::samples::ReceiptSample()},
                                       {"200 lines of Font A text", TextReceipt()},
                                       {"200 lines of Chinese text", ChineseReceipt()},
                                       {"black block (black.rtt)", talven::samples::BlackBlockSample()},
                                       {"576 x 4000 dot raster image", TallRaster()}};
  std::printf("rendering speed in dot lines per second, median of %d runs; a real printer prints %.0f, the goal\n"
              "is %.0fx that for the images made (render + PNG); writing the files adds this disk's cost\n",
              kRepetitions, kRealPrinterDotLinesPerSecond, kGoal);
  std::printf("  %-30s %9s %12s %12s %12s %9s\n", "job", "dot lines", "render", "+ PNG", "+ files", "x printer");
  bool met = true;
  for (const TJobKind& kind : kinds) {
    std::vector<double> render;
    std::vector<double> encoded;
    std::vector<double> written;
    std::size_t lines = 0;
    std::size_t sink = 0;
    for (int i = 0; i < kRepetitions + 1; ++i) {
      talven::render::TPrinterState state;
      const auto start = Clock::now();
      const auto images = renderer.Render(kind.Job, settings, state);
      const auto rendered = Clock::now();
      for (const auto& image : images) sink += talven::render::EncodePng(image).size();
      const auto pngs = Clock::now();
      talven::render::WriteJobImages(folder / "job", images);
      const auto files = Clock::now();
      lines = 0;
      for (const auto& image : images) lines += static_cast<std::size_t>(image.Height());
      if (i == 0) continue;  // the first run fills the glyph cache
      render.push_back(std::chrono::duration<double>(rendered - start).count());
      encoded.push_back(std::chrono::duration<double>(pngs - start).count());
      // The files: their encoding again and the writing, in place of the encoding above.
      written.push_back(std::chrono::duration<double>((rendered - start) + (files - pngs)).count());
    }
    const auto rate = [lines](const std::vector<double>& seconds) { return static_cast<double>(lines) / Median(seconds); };
    const double times = rate(encoded) / kRealPrinterDotLinesPerSecond;
    met = met && times >= kGoal;
    std::printf("  %-30s %9zu %10.0f/s %10.0f/s %10.0f/s %8.0fx%s\n", kind.Name, lines, rate(render), rate(encoded),
                rate(written), times, sink == 0 ? " (no PNG?)" : "");
  }
  std::printf("goal (render + PNG at least %.0fx a real printer for every job): %s\n", kGoal, met ? "met" : "NOT met");
  return met ? 0 : 1;
}
