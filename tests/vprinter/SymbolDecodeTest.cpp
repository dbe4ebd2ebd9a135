// The barcodes and QR codes the renderer draws, read back by a scanner (zbarimg) and
// compared byte for byte with what the job encoded; each symbol also as wide as its
// modules at the printer's module width. zint encodes, zbar decodes: neither is ours.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/vprinter/RenderCases.h"
#include "tools/vprinter/render/PngFile.h"
#include "tools/vprinter/render/ReceiptRenderer.h"
#include "tools/vprinter/render/Symbols.h"

namespace talven::render_test {
namespace {

namespace fs = std::filesystem;
using namespace render;

constexpr int ESC = 0x1B;
constexpr int GS = 0x1D;
constexpr int kModule = 2;  // GS w
constexpr int kQrModule = 4;

std::string ReadAll(const fs::path& path) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
  }
  return text;
}

bool HaveZbarimg() { return ::access("/usr/bin/zbarimg", X_OK) == 0; }

// The symbol's bytes as zbarimg reads them from `image` (--raw -Sbinary: the data alone,
// no symbology name, no line end), with the codes that report another form (UPC-A, UPC-E
// as EAN-13) enabled to report their own.
std::string Scan(const TPaperImage& image, const std::string& name) {
  const test::TTempFolder folder;
  const fs::path png = folder / (name + ".png");
  WritePng(png, image);
  test::RunProgram({"/usr/bin/zbarimg", "--nodbus", "--quiet", "--raw", "-Sbinary", "-Supca.enable", "-Supce.enable",
                    png.string()},
                   (folder / "out").string(), (folder / "err").string());
  return ReadAll(folder / "out");
}

// Where black begins and ends across the image's rows: the symbol's width in dots.
int BlackWidth(const TPaperImage& image) {
  int left = image.Width();
  int right = -1;
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      if (!image.Dot(x, y)) continue;
      left = std::min(left, x);
      right = std::max(right, x);
    }
  }
  return right - left + 1;
}

// From the first black module to the last.
int BlackModules(const TSymbol& symbol) {
  int first = symbol.Width;
  int last = -1;
  for (const auto& row : symbol.Rows) {
    for (int x = 0; x < symbol.Width; ++x) {
      if (!row[static_cast<std::size_t>(x)]) continue;
      first = std::min(first, x);
      last = std::max(last, x);
    }
  }
  return last - first + 1;
}

std::vector<TPaperImage> Render(const Bytes& job) {
  static TReceiptRenderer renderer;
  TPrinterState state;
  return renderer.Render(job, {}, state);
}

struct TBarcodeCase {
  const char* Name;
  int Kind;              // GS k's m
  Bytes Data;            // as the job sends it
  std::string Decoded;   // what the symbol holds
  int StandardModules;   // the symbology's fixed width, 0 for one that varies
};

// Each barcode alone on paper with room around it, the way a shop prints it centred.
TEST(SymbolScan, EveryBarcodeReadsBackWhatTheJobEncoded) {
  if (!HaveZbarimg()) GTEST_SKIP() << "zbarimg is missing: bash scripts/setup.sh installs zbar-tools";
  const TBarcodeCase cases[] = {
      {"EAN13", 2, Text("590123412345"), "5901234123457", 95},
      {"EAN13 with its check digit", 67, Text("4006381333931"), "4006381333931", 95},
      {"UPC-A", 65, Text("01234567890"), "012345678905", 95},
      {"UPC-E", 66, Text("0123456"), "01234565", 51},
      {"EAN8", 3, Text("1234567"), "12345670", 67},
      {"CODE39", 69, Text("TALVEN-80"), "TALVEN-80", 0},
      {"ITF", 5, Text("12345678"), "12345678", 0},
      {"CODABAR", 71, Text("A40156B"), "A40156B", 0},
      {"CODE93", 72, Text("CODE 93"), "CODE 93", 0},
      {"CODE128 text", 73, Text("{BReceipt 0042"), "Receipt 0042", 0},
      // Code set C: each byte two digits.
      {"CODE128 digits", 73, Text("{C") + Cmd({12, 34, 56}) + Text("{B7"), "1234567", 0},
  };
  for (const TBarcodeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const Bytes job = Cmd({ESC, '@', ESC, 'a', 1, GS, 'H', 2, GS, 'h', 80, GS, 'w', kModule, 0x0A, 0x0A}) +
                      BarcodeCommand(c.Kind, c.Data) + Cmd({0x0A, 0x0A, 0x0A});
    const auto images = Render(job);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(Scan(images[0], "barcode"), c.Decoded);

    const TSymbolResult symbol = EncodeBarcode(static_cast<std::uint8_t>(c.Kind), c.Data);
    ASSERT_TRUE(symbol.Drawn);
    if (c.StandardModules > 0) {
      EXPECT_EQ(symbol.Symbol.Width, c.StandardModules);
    }
    // The bars alone: the rows below them hold the text.
    TPaperImage bars = images[0];
    bars.Truncate(60 + 80);
    EXPECT_EQ(BlackWidth(bars), BlackModules(symbol.Symbol) * kModule);
  }
}

TEST(SymbolScan, QrCodesReadBackTheBytesTheJobStored) {
  if (!HaveZbarimg()) GTEST_SKIP() << "zbarimg is missing: bash scripts/setup.sh installs zbar-tools";
  struct TQrCase {
    const char* Name;
    Bytes Data;
    char Level;
  };
  const TQrCase cases[] = {
      {"digits", Text("012345678901234567890"), '0'},
      {"text", Text("https://example.com/r/0042?shop=7&total=11.25"), '1'},
      {"Chinese in GB 18030", Encoded("发票号码：0042 合计11.25元", "GB18030"), '2'},
      {"Chinese in UTF-8", Text("谢谢光临 TALVEN"), '3'},
      {"binary", Cmd({0x00, 0x10, 0x04, 0x01, 0x1B, 0x40, 0xFF, 0x80}), '1'},
  };
  for (const TQrCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const Bytes job = Cmd({ESC, '@', ESC, 'a', 1, 0x0A, 0x0A}) + QrCodeCommands(c.Data, kQrModule, c.Level) +
                      Cmd({0x0A, 0x0A, 0x0A});
    const auto images = Render(job);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(Scan(images[0], "qr"), std::string(c.Data.begin(), c.Data.end()));
    TQrSettings settings;
    settings.ErrorLevel = static_cast<std::uint8_t>(c.Level);
    const TSymbolResult symbol = EncodeQrCode(settings, c.Data);
    ASSERT_TRUE(symbol.Drawn);
    EXPECT_EQ(BlackWidth(images[0]), symbol.Symbol.Width * kQrModule);
  }
}

// The sample receipt of a shop: its barcode and its QR code, each read back.
TEST(SymbolScan, TheShopReceiptsBarcodeAndQrCodeReadBack) {
  if (!HaveZbarimg()) GTEST_SKIP() << "zbarimg is missing: bash scripts/setup.sh installs zbar-tools";
  const auto images = Render(ShopReceipt());
  ASSERT_EQ(images.size(), 1u);
  // Each symbol on its own length of the paper: zbarimg reads one per image.
  std::vector<std::string> read;
  for (const TRowBand& band : {TRowBand{300, 420}, TRowBand{420, images[0].Height()}}) {
    TPaperImage part(images[0].Width());
    part.AppendRows(band.Bottom - band.Top + 40);
    for (int y = band.Top; y < band.Bottom; ++y) {
      for (int x = 0; x < part.Width(); ++x) {
        if (images[0].Dot(x, y)) part.SetDot(x, y - band.Top + 20);
      }
    }
    read.push_back(Scan(part, "part"));
  }
  EXPECT_EQ(read[0], kShopReceiptBarcode);
  EXPECT_EQ(read[1], kShopReceiptQrText);
}

// zbar reads no PDF417: its width in modules is what is checked.
TEST(SymbolScan, Pdf417IsAsWideAsItsModules) {
  const Bytes data = Text("PDF417 on a receipt");
  const auto images = Render(Cmd({ESC, '@'}) + Pdf417Commands(data, 3, 3, 3) + Cmd({0x0A}));
  ASSERT_EQ(images.size(), 1u);
  TPdf417Settings settings;
  settings.Columns = 3;
  const TSymbolResult symbol = EncodePdf417(settings, data);
  ASSERT_TRUE(symbol.Drawn);
  // Start pattern, left indicator, 3 data columns, right indicator, stop pattern.
  EXPECT_EQ(symbol.Symbol.Width, 17 + 17 + 3 * 17 + 17 + 18);
  EXPECT_EQ(BlackWidth(images[0]), BlackModules(symbol.Symbol) * 3);
  EXPECT_EQ(images[0].Height(), static_cast<int>(symbol.Symbol.Rows.size()) * 9 + 30);
}

}  // namespace
}  // namespace talven::render_test
