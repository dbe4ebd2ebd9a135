// A bounded fuzz run of the renderer: the sample files and the command cases (barcodes,
// 2D codes, stored graphics, graphic characters among them), mutated at random (a fixed
// seed: the same inputs on every run), and plain random bytes. Every input must render
// within the settings' caps, to images of the paper's width. The ASan+UBSan build runs it
// too.
//
// TALVEN_RENDER_FUZZ_ITERATIONS and TALVEN_RENDER_FUZZ_SEED run it longer or elsewhere.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/vprinter/RenderCases.h"
#include "tools/samples/SampleFiles.h"
#include "tools/vprinter/render/ReceiptRenderer.h"

namespace talven::render_test {
namespace {

unsigned long EnvironmentNumber(const char* name, unsigned long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoul(text, nullptr, 10) : fallback;
}

std::string Hex(const Bytes& bytes, std::size_t most) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < bytes.size() && i < most; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
    text += ' ';
  }
  return text + (bytes.size() > most ? "..." : "");
}

class TMutator {
 public:
  explicit TMutator(unsigned long seed) : random_(static_cast<std::mt19937::result_type>(seed)) {}

  Bytes Next(const std::vector<Bytes>& corpus) {
    if (Below(10) == 0) {
      Bytes noise(Below(2048));
      for (auto& b : noise) b = Byte();
      return noise;
    }
    Bytes input = corpus[Below(corpus.size())];
    for (std::size_t edits = 1 + Below(8); edits > 0; --edits) Mutate(input, corpus);
    if (input.size() > kMaxInput) input.resize(kMaxInput);
    return input;
  }

 private:
  static constexpr std::size_t kMaxInput = 8192;

  std::size_t Below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  // Bytes that start or steer commands come often (the barcode, 2D code and graphics
  // families' among them); any byte may come.
  std::uint8_t Byte() {
    static const std::uint8_t kInteresting[] = {0x1B, 0x1D, 0x1C, 0x1F, 0x10, 0x0A, 0x09, 0x00, 0xFF, 0x80, 0x81,
                                                0x30, '0', '1', '2', 'v', '*', '!', 'V', '&', 'k', '(', 'L', '8',
                                                'q', 'p', '/', 'C', 'E', 'P', 'Q', 'R', 'H', 'h', 'w', 0xC4, 0xB3};
    if (Below(2) == 0) return kInteresting[Below(sizeof kInteresting)];
    return static_cast<std::uint8_t>(Below(256));
  }

  void Mutate(Bytes& input, const std::vector<Bytes>& corpus) {
    const std::size_t at = Below(input.size() + 1);
    switch (Below(6)) {
      case 0:
        if (at < input.size()) input[at] = Byte();
        break;
      case 1:
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), Byte());
        break;
      case 2:
        input.erase(input.begin() + static_cast<std::ptrdiff_t>(at),
                    input.begin() + static_cast<std::ptrdiff_t>(std::min(input.size(), at + Below(64))));
        break;
      case 3: {
        const Bytes& other = corpus[Below(corpus.size())];
        const std::size_t from = Below(other.size() + 1);
        const std::size_t length = std::min(other.size() - from, Below(256));
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), other.begin() + static_cast<std::ptrdiff_t>(from),
                     other.begin() + static_cast<std::ptrdiff_t>(from + length));
        break;
      }
      case 4:
        input.resize(at);
        break;
      default:
        // A length or count field turned large.
        if (at + 1 < input.size()) input[at + 1] = 0xFF;
        if (at < input.size()) input[at] = 0xFF;
        break;
    }
  }

  std::mt19937 random_;
};

TEST(RenderFuzz, AnyBytesRenderWithinTheCaps) {
  std::vector<Bytes> corpus = {samples::ReceiptSample(), samples::BlackBlockSample()};
  for (const auto& command : CommandCases()) corpus.push_back(command.Job);

  const unsigned long iterations = EnvironmentNumber("TALVEN_RENDER_FUZZ_ITERATIONS", 1500);
  const unsigned long seed = EnvironmentNumber("TALVEN_RENDER_FUZZ_SEED", 21);
  TMutator mutator(seed);
  render::TReceiptRenderer renderer;
  render::TRenderSettings settings;
  settings.MaxDotLines = 4000;
  settings.MaxImages = 12;
  // One printer through all jobs, as the virtual printer keeps it, so that modes one
  // input leaves behind meet the next one.
  render::TPrinterState state;
  for (unsigned long i = 0; i < iterations; ++i) {
    settings.PaperDots = i % 3 == 0 ? render::kPaper58Dots : render::kPaper80Dots;
    const Bytes input = mutator.Next(corpus);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", input " + std::to_string(i) + ": " + Hex(input, 400));
    render::TRenderReport report;
    const auto images = renderer.Render(input, settings, state, &report);
    std::size_t lines = 0;
    for (const auto& image : images) {
      ASSERT_EQ(image.Width(), settings.PaperDots);
      ASSERT_GT(image.Height(), 0);
      lines += static_cast<std::size_t>(image.Height());
    }
    ASSERT_LE(lines, settings.MaxDotLines);
    ASSERT_LE(images.size(), settings.MaxImages);
    ASSERT_EQ(report.DotLines, lines);
    ASSERT_EQ(report.Images, images.size());
    ASSERT_LE(state.Modes.WidthScale, 8);
    ASSERT_LE(state.Modes.HeightScale, 8);
  }
}

}  // namespace
}  // namespace talven::render_test
