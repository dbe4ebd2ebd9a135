#include "tools/vprinter/render/ReceiptRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "firmware/FirmwareImage.h"
#include "parameters/FactoryParameters.h"
#include "tests/firmware/FirmwareFileMaker.h"
#include "tests/vprinter/RenderCases.h"
#include "tools/samples/SampleFiles.h"

namespace talven::render {
// Failures name an image by its size, not its bytes.
void PrintTo(const TPaperImage& image, std::ostream* os) { *os << image.Width() << " x " << image.Height() << " dots"; }
}  // namespace talven::render

namespace talven::render_test {
namespace {

using render::TPaperImage;
using render::TPrinterState;
using render::TRenderReport;
using render::TRenderSettings;

constexpr int ESC = 0x1B;
constexpr int FS = 0x1C;
constexpr int GS = 0x1D;
constexpr int LF = 0x0A;

render::TReceiptRenderer& Renderer() {
  static render::TReceiptRenderer renderer;
  return renderer;
}

std::vector<TPaperImage> Render(const Bytes& job, TPrinterState& state, const TRenderSettings& settings = {},
                                TRenderReport* report = nullptr) {
  return Renderer().Render(job, settings, state, report);
}

std::vector<TPaperImage> RenderFresh(const Bytes& job, const TRenderSettings& settings = {},
                                     TRenderReport* report = nullptr) {
  TPrinterState state;
  return Render(job, state, settings, report);
}

std::vector<int> Heights(const std::vector<TPaperImage>& images) {
  std::vector<int> heights;
  for (const auto& image : images) heights.push_back(image.Height());
  return heights;
}

bool Blank(const TPaperImage& image) {
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      if (image.Dot(x, y)) return false;
    }
  }
  return true;
}

Bytes FactoryBlock(int codePageRow) {
  TBaseParameters parameters;
  parameters.CodePageRow = codePageRow;
  const auto block = BuildBaseParameterBlock(parameters);
  return Bytes(block.begin(), block.end());
}

Bytes FirmwareDownload(std::size_t size, std::size_t sent) {
  const auto header = DownloadHeader(static_cast<std::uint32_t>(size));
  const auto firmware = test_files::MakeFirmware(size);
  return Bytes(header.begin(), header.end()) + Bytes(firmware.begin(), firmware.begin() + static_cast<std::ptrdiff_t>(sent));
}

Bytes Repeat(const Bytes& part, int times) {
  Bytes all;
  for (int i = 0; i < times; ++i) all = all + part;
  return all;
}

// ---- what a job leaves on the paper ---------------------------------------------------

struct THeightsCase {
  const char* Name;
  Bytes Job;
  std::vector<int> Heights;  // one per image
};

void PrintTo(const THeightsCase& c, std::ostream* os) { *os << c.Name; }

class ImagesOfAJob : public testing::TestWithParam<THeightsCase> {};

TEST_P(ImagesOfAJob, OneImagePerCutOfPaperThatMoved) {
  const auto images = RenderFresh(GetParam().Job);
  EXPECT_EQ(Heights(images), GetParam().Heights);
  for (const auto& image : images) EXPECT_EQ(image.Width(), render::kPaper80Dots);
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, ImagesOfAJob,
    testing::Values(
        THeightsCase{"empty", {}, {}},
        THeightsCase{"drawerKick", Cmd({ESC, 'p', 0, 0x80, 0x80}), {}},
        THeightsCase{"buzzer", Cmd({ESC, 'B', 1, 4}), {}},
        THeightsCase{"cutterAlone", Cmd({ESC, 'i'}), {}},
        // The counted cutter test: GS V back to back is a cut each, and nothing prints.
        THeightsCase{"countedCutterTest", Repeat(Cmd({GS, 'V'}), 100), {}},
        THeightsCase{"restart", Cmd({0x1F, 'r'}), {}},
        THeightsCase{"factoryParameters", FactoryBlock(0) + Cmd({0x1F, 'r', 0, 0x1F, 't', 1}), {}},
        // A firmware image is the printer's new program: none of its bytes print, also
        // when the job ends before the announced size.
        THeightsCase{"firmwareDownload", FirmwareDownload(4096, 4096), {}},
        THeightsCase{"firmwareDownloadCutShort", FirmwareDownload(4096, 1000), {}},
        THeightsCase{"realTimeStatusQuestions", Cmd({0x10, 4, 1, 0x10, 4, 4, 0x10, 5, 2}), {}},
        THeightsCase{"feedTest", Cmd({0x0D, LF}), {30}},
        THeightsCase{"lineThenFeedAndCut", Text("Hi") + Cmd({LF, GS, 'V', 'B', 0}), {30}},
        // A line printed with no feed of its own takes its characters' drop along.
        THeightsCase{"textWithoutLineFeed", Text("Hi"), {24 + 7}},
        THeightsCase{"twoCuts", Text("a") + Cmd({LF, GS, 'V', 0}) + Text("b") + Cmd({LF, GS, 'V', 1}), {30, 30}},
        THeightsCase{"feedLines", Cmd({ESC, 'd', 4}), {120}},
        THeightsCase{"feedAndCutFeedsItsDots", Text("a") + Cmd({GS, 'V', 'A', 50}), {24 + 7 + 50}},
        THeightsCase{"feedCutAndFeedBack", Text("a") + Cmd({LF, GS, 'V', 'g', 20}) + Text("b") + Cmd({LF}), {30 + 20, 30}},
        // A preset cut falls between lines, once the paper has moved that far; at the job's
        // end the paper is fed there.
        THeightsCase{"presetCut", Text("a") + Cmd({LF, GS, 'V', 'a', 40}) + Text("b") + Cmd({LF}) + Text("c") + Cmd({LF}) +
                                      Text("d") + Cmd({LF, GS, 'V', 'b', 100}),
                     {90, 130}},
        THeightsCase{"blackBlockSample", samples::BlackBlockSample(), {96 + 30 + 120}},
        THeightsCase{"receiptSampleAndDrawerKick", samples::ReceiptSample() + Cmd({ESC, 'p', 0, 0x80, 0x80}), {396}}),
    [](const testing::TestParamInfo<THeightsCase>& testCase) { return std::string(testCase.param.Name); });

TEST(ReceiptRenderer, PaperWidthIsTheSettingsOne) {
  TRenderSettings narrow;
  narrow.PaperDots = render::kPaper58Dots;
  const Bytes line = Text(std::string(48, 'x')) + Cmd({LF});
  const auto wide = RenderFresh(line);
  const auto small = RenderFresh(line, narrow);
  ASSERT_EQ(wide.size(), 1u);
  ASSERT_EQ(small.size(), 1u);
  EXPECT_EQ(wide[0].Width(), 576);
  EXPECT_EQ(wide[0].Height(), 30);
  // 48 Font A characters fill 80 mm paper and wrap after 32 on 58 mm paper.
  EXPECT_EQ(small[0].Width(), 384);
  EXPECT_EQ(small[0].Height(), 60);
  bool lastColumnInk = false;
  for (int y = 0; y < 24; ++y) {
    for (int x = 576 - 12; x < 576; ++x) lastColumnInk = lastColumnInk || wide[0].Dot(x, y);
  }
  EXPECT_TRUE(lastColumnInk) << "the 48th character is not on the line";
}

TEST(ReceiptRenderer, InitializeDiscardsTheLineNotYetPrinted) {
  const auto images = RenderFresh(Text("lost") + Cmd({ESC, '@', LF}));
  ASSERT_EQ(images.size(), 1u);
  EXPECT_TRUE(Blank(images[0]));
}

TEST(ReceiptRenderer, ParameterBytesOfCommandsThatDrawNothingNeverPrintAsText) {
  // Each command's parameters are letters and digits that would show if taken as text:
  // device commands, the extended commands of a receipt tool's header, questions this
  // printer does not answer, stored images that are not defined, a preset cut of no length.
  const Bytes commands = Cmd({ESC, 'p', '0', 'A', 'B', ESC, 'B', 'C', 'D', ESC, 'c', '5', 'E', ESC, 'R', 'F',
                              GS, 'a', 'G', GS, '(', 'k', 3, 0, 'L', 'M', 'N', ESC, '=', 'O', FS, 'C', 'P',
                              0x10, 0x14, 1, 'Q', 'R', 0x1F, 't', 'S', FS, '(', 'A', 2, 0, '0', 'A', FS, '(', 'C', 2, 0,
                              '0', 'B', ESC, '(', 'A', 4, 0, 'a', 'b', 'c', 'd', GS, '(', 'L', 2, 0, '0', '0', GS, '(',
                              'k', 3, 0, '1', 'R', '0', GS, 'H', 'H', GS, 'f', 'I', GS, 'w', 'K', GS, '(', 'L', 6, 0,
                              '0', 'E', 'Z', 'Z', 1, 1, FS, 'p', 'T', 'U', GS, '/', 'V', GS, 'V', 'a', 0, ESC, 'z',
                              GS, 'Z', 'W', GS, 'g', '0', 'X', 'Y', 'Z', ESC, 'D', 'a', 'b', 0});
  const auto images = RenderFresh(commands + Cmd({LF}));
  ASSERT_EQ(images.size(), 1u);
  EXPECT_TRUE(Blank(images[0]));
}

TEST(ReceiptRenderer, BytesOfNoCharacterPrintAsTheSameHollowBox) {
  const auto noLead = RenderFresh(Cmd({FS, '&', 0x80, LF}));        // no GB 18030 lead byte
  const auto control = RenderFresh(Cmd({FS, '.', ESC, 't', 23, 0x85, LF}));  // a C1 control in ISO-8859-1
  ASSERT_EQ(noLead.size(), 1u);
  EXPECT_FALSE(Blank(noLead[0]));
  EXPECT_EQ(noLead, control);
}

// ---- where characters, graphic characters and symbols stand ------------------------------

// The first row with ink, and the rows from the first ink to the last.
int FirstInkRow(const TPaperImage& image) {
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      if (image.Dot(x, y)) return y;
    }
  }
  return -1;
}

TEST(ReceiptRenderer, CharactersStandSevenDotsLowerInTheirLine) {
  // 'H' starts 3 dots into a Font A or Font B cell, an ideograph 1 dot into its cell.
  struct TCase {
    const char* Name;
    Bytes Job;
    int FirstInk;
  };
  for (const TCase& c : {TCase{"font A", Cmd({FS, '.'}) + Text("H") + Cmd({LF}), 3 + 7},
                         TCase{"font B", Cmd({FS, '.', ESC, 'M', 1}) + Text("H") + Cmd({LF}), 3 + 7},
                         TCase{"Chinese", Cmd({FS, '&'}) + Encoded("中", "GB18030") + Cmd({LF}), 1 + 7}}) {
    SCOPED_TRACE(c.Name);
    const auto images = RenderFresh(c.Job);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].Height(), 30) << "the line's pitch stays";
    EXPECT_EQ(FirstInkRow(images[0]), c.FirstInk);
  }
}

TEST(ReceiptRenderer, GraphicCharactersJoinFromCellToCellAndLineToLine) {
  // Ten light horizontals (CP437 C4) in a row, then three verticals (B3) on lines as tall
  // as the characters.
  const auto rule = RenderFresh(Cmd({FS, '.', ESC, 't', 0}) + Bytes(10, 0xC4) + Cmd({LF}));
  ASSERT_EQ(rule.size(), 1u);
  bool solid = false;
  for (int y = 0; y < rule[0].Height() && !solid; ++y) {
    bool whole = true;
    for (int x = 0; x < 120; ++x) whole = whole && rule[0].Dot(x, y);
    solid = whole && !rule[0].Dot(120, y);
  }
  EXPECT_TRUE(solid) << "a rule without gaps, as long as its ten cells";

  const auto column = RenderFresh(Cmd({FS, '.', ESC, 't', 0, ESC, '3', 24, 0xB3, LF, 0xB3, LF, 0xB3, LF}));
  ASSERT_EQ(column.size(), 1u);
  const int x = 6;  // the cell's middle
  const int top = FirstInkRow(column[0]);
  for (int y = top; y < 3 * 24; ++y) ASSERT_TRUE(column[0].Dot(x, y)) << "a gap at row " << y;
}

TEST(ReceiptRenderer, ABarcodeIsAsTallAsGsHAndItsModulesAsWideAsGsW) {
  const auto images =
      RenderFresh(Cmd({GS, 'h', 100, GS, 'w', 3}) + BarcodeCommand(67, Text("4006381333931")) + Cmd({LF}));
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].Height(), 100 + 30);
  int left = images[0].Width();
  int right = -1;
  for (int x = 0; x < images[0].Width(); ++x) {
    if (!images[0].Dot(x, 50)) continue;
    left = std::min(left, x);
    right = std::max(right, x);
  }
  EXPECT_EQ(left, 0) << "at the left margin";
  EXPECT_EQ(right - left + 1, 95 * 3) << "EAN13: 95 modules";
  for (int y = 0; y < 100; ++y) EXPECT_TRUE(images[0].Dot(0, y)) << "the first bar, row " << y;
}

TEST(ReceiptRenderer, DataASymbologyCannotHoldDrawsNothingAndSaysWhy) {
  TRenderReport report;
  const auto images = RenderFresh(BarcodeCommand(2, Text("12345")) + BarcodeCommand(71, Text("12345")) + Cmd({LF}),
                                  {}, &report);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_TRUE(Blank(images[0]));
  ASSERT_EQ(report.Notes.size(), 2u);
  EXPECT_EQ(report.Notes[0], "barcode EAN13 not drawn: 12 or 13 digits expected");
  EXPECT_TRUE(report.Notes[1].starts_with("barcode CODABAR not drawn: zint: ")) << report.Notes[1];
}

TEST(ReceiptRenderer, FsParenCSelectsUtf8Text) {
  const Bytes utf8 = Text("中文") + Cmd({LF});
  const auto selected = RenderFresh(Cmd({FS, '.', FS, '(', 'C', 2, 0, '0', 2}) + utf8);
  EXPECT_EQ(selected, RenderFresh(Cmd({FS, '&'}) + Encoded("中文", "GB18030") + Cmd({LF})));
  // Back to one byte a character: the same bytes are two code page characters each.
  EXPECT_NE(selected, RenderFresh(Cmd({FS, '.', FS, '(', 'C', 2, 0, '0', 2, FS, '(', 'C', 2, 0, '0', 1}) + utf8));
}

// ---- stored images ----------------------------------------------------------------------

Bytes DefineGraphics(char function, char key, int width, int height) {
  const Bytes data = width * height <= 64 * 64 ? LogoRaster(width, height)
                                               : Bytes(static_cast<std::size_t>((width + 7) / 8 * height), 0x5A);
  return GraphicsCommand(Cmd({'0', function, '0', key, '1', 1, width & 0xFF, width >> 8, height & 0xFF, height >> 8,
                              '1'}) +
                         data);
}
Bytes PrintGraphics(char function, char key) { return GraphicsCommand(Cmd({'0', function, key, '1', 1, 1})); }

TEST(StoredImages, NvGraphicsOutliveJobsAndRestartsDownloadGraphicsOnlyJobs) {
  TPrinterState state;
  Render(DefineGraphics('C', 'N', 32, 16) + DefineGraphics('S', 'D', 32, 16), state);
  const auto both = Render(PrintGraphics('E', 'N') + PrintGraphics('U', 'D'), state);
  ASSERT_EQ(Heights(both), std::vector<int>{32});

  TRenderReport report;
  const auto afterRestart = Render(Cmd({0x1F, 'r'}) + PrintGraphics('E', 'N') + PrintGraphics('U', 'D'), state, {}, &report);
  EXPECT_EQ(Heights(afterRestart), std::vector<int>{16});
  EXPECT_EQ(report.Notes, std::vector<std::string>{"download graphic \"D1\" is not defined: nothing printed"});
}

TEST(StoredImages, DeletedByKeyCodeOrAllAtOnce) {
  TPrinterState state;
  Render(DefineGraphics('C', 'A', 16, 8) + DefineGraphics('C', 'B', 16, 8), state);
  TRenderReport report;
  // Deleting all takes the word "CLR": anything else deletes nothing.
  Render(GraphicsCommand(Cmd({'0', 'B', 'A', '1'})) + GraphicsCommand(Cmd({'0', 'A', 'C', 'L', 'X'})), state);
  EXPECT_EQ(Heights(Render(PrintGraphics('E', 'A') + PrintGraphics('E', 'B'), state, {}, &report)),
            std::vector<int>{8});
  Render(GraphicsCommand(Cmd({'0', 'A', 'C', 'L', 'R'})), state);
  EXPECT_TRUE(Render(PrintGraphics('E', 'B'), state).empty());
  EXPECT_TRUE(state.Stored.NvGraphics.empty());
}

TEST(StoredImages, TheMemoryHoldsAMegabyteOfEachKind) {
  TPrinterState state;
  TRenderReport report;
  // 8192 x 1024 dots: a megabyte of data each; the second does not fit beside the first.
  Render(DefineGraphics('C', 'A', 8192, 1024) + DefineGraphics('C', 'B', 8192, 8), state, {}, &report);
  EXPECT_EQ(state.Stored.NvGraphics.size(), 1u);
  EXPECT_EQ(report.Notes, std::vector<std::string>{"NV graphics memory full: \"B1\" not stored"});
  // Replacing the one there frees its room first.
  Render(DefineGraphics('C', 'A', 8192, 8) + DefineGraphics('C', 'B', 8192, 8), state, {}, &report);
  EXPECT_EQ(state.Stored.NvGraphics.size(), 2u);
  EXPECT_TRUE(report.Notes.empty());
}

TEST(StoredImages, InitializeClearsThePrintBuffersGraphicsAndTheDownloadedBitImage) {
  TPrinterState state;
  const Bytes store = GraphicsCommand(Cmd({'0', 'p', '0', 1, 1, '1', 16, 0, 8, 0}) + LogoRaster(16, 8));
  const Bytes define = Cmd({GS, '*', 2, 1}) + Bytes(16, 0xFF);
  EXPECT_EQ(Heights(Render(store + GraphicsCommand(Cmd({'0', '2'})) + define + Cmd({GS, '/', 0}), state)),
            std::vector<int>{16});
  // Printed, the print buffer's graphics are gone; ESC @ takes the bit image.
  EXPECT_TRUE(Render(GraphicsCommand(Cmd({'0', '2'})) + Cmd({ESC, '@', GS, '/', 0}), state).empty());
}

// ---- what the printer keeps from job to job -------------------------------------------

TEST(PrinterState, CodeTableChosenByOneJobHoldsForTheNext) {
  TPrinterState state = TPrinterState::PoweredOn(0);
  Render(Cmd({ESC, 't', 16}), state);
  EXPECT_EQ(state.Modes.CodeTable, 16);
  const auto next = Render(Cmd({0x80, LF}), state);

  TPrinterState fresh = TPrinterState::PoweredOn(0);
  EXPECT_EQ(next, Render(Cmd({ESC, 't', 16, 0x80, LF}), fresh));  // the euro sign
  TPrinterState cp437 = TPrinterState::PoweredOn(0);
  EXPECT_NE(next, Render(Cmd({0x80, LF}), cp437));  // not C cedilla
}

TEST(PrinterState, FactoryParameterBlockSetsTheCodePageAtOnceAndForLaterJobs) {
  TPrinterState state;  // the station's default: CHINESE
  Render(FactoryBlock(17), state);  // row 17: "WCP1252 Latin I", number 16
  EXPECT_EQ(state.FactoryCodePage, 16);
  EXPECT_EQ(state.Modes.CodeTable, 16);
  EXPECT_FALSE(state.Modes.ChineseMode);
  const auto euro = Render(Cmd({0x80, LF}), state);

  // ESC @ goes back to the factory page, not to CP437; so does a restart.
  const auto afterInit = Render(Cmd({ESC, 't', 7, ESC, '@', 0x80, LF}), state);
  const auto afterRestart = Render(Cmd({ESC, 't', 7, 0x1F, 'r', 0x80, LF}), state);
  EXPECT_EQ(afterInit, euro);
  EXPECT_EQ(afterRestart, euro);

  TPrinterState cp437 = TPrinterState::PoweredOn(0);
  EXPECT_NE(euro, Render(Cmd({0x80, LF}), cp437));
}

TEST(PrinterState, FactoryChineseTurnsTheChineseModeOn) {
  const Bytes text = Encoded("打印测试", "GB18030") + Cmd({LF});
  TPrinterState state = TPrinterState::PoweredOn(0);
  Render(FactoryBlock(0), state);  // row 0: CHINESE, 255
  EXPECT_EQ(state.FactoryCodePage, 255);
  EXPECT_TRUE(state.Modes.ChineseMode);
  const auto chinese = Render(text, state);

  TPrinterState byCommand = TPrinterState::PoweredOn(0);
  EXPECT_EQ(chinese, Render(Cmd({FS, '&'}) + text, byCommand));
  TPrinterState singleByte = TPrinterState::PoweredOn(0);
  EXPECT_NE(chinese, Render(text, singleByte));

  // FS . ends it for this and later jobs; a restart brings the factory setting back.
  Render(Cmd({FS, '.'}), state);
  EXPECT_FALSE(state.Modes.ChineseMode);
  Render(Cmd({0x1F, 'r'}), state);
  EXPECT_TRUE(state.Modes.ChineseMode);
}

TEST(PrinterState, ReprintSwitchIsNoRestart) {
  TPrinterState state = TPrinterState::PoweredOn(0);
  Render(Cmd({ESC, 't', 16, 0x1F, 'r', 1, 0x1F, 'r', 0}), state);
  EXPECT_EQ(state.Modes.CodeTable, 16);
}

TEST(PrinterState, PrintModesHoldAcrossJobsLikeARealPrinters) {
  TPrinterState state;
  Render(Cmd({ESC, 'E', 1, GS, '!', 0x11, ESC, 'a', 1}), state);
  const auto next = Render(Text("Hi") + Cmd({LF}), state);
  TPrinterState fresh;
  EXPECT_EQ(next, Render(Cmd({ESC, 'E', 1, GS, '!', 0x11, ESC, 'a', 1}) + Text("Hi") + Cmd({LF}), fresh));
}

TEST(PrinterState, MultiBytePagesOfTheFactoryTableDecodeTheirText) {
  struct TPage {
    int Row;
    const char* Encoding;
  };
  for (const TPage& page : {TPage{1, "BIG5"}, TPage{2, "UTF-8"}, TPage{3, "SHIFT_JIS"}, TPage{4, "EUC-KR"}}) {
    SCOPED_TRACE(page.Encoding);
    TPrinterState state;
    Render(FactoryBlock(page.Row), state);
    const std::string text = page.Row == 4 ? "한국어" : page.Row == 3 ? "日本語" : "中文字";
    const auto drawn = Render(Encoded(text, page.Encoding) + Cmd({LF}), state);
    TPrinterState gb;
    const auto reference = Render(Encoded(text, "GB18030") + Cmd({LF}), gb);
    EXPECT_EQ(drawn, reference);
  }
}

// ---- bounds -----------------------------------------------------------------------------

TEST(RenderBounds, PaperOfAJobIsCappedAndTheReportSaysSo) {
  TRenderSettings settings;
  settings.MaxDotLines = 3000;
  TRenderReport report;
  const auto images = RenderFresh(Repeat(Cmd({ESC, 'd', 255}), 1000) + Repeat(Text("a") + Cmd({LF, GS, 'V', 0}), 3),
                                  settings, &report);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].Height(), 3000);
  EXPECT_TRUE(report.PaperLimitReached);
  EXPECT_EQ(report.DotLines, 3000u);
  EXPECT_EQ(report.ImagesLeftOut, 0u) << "the cap on paper is said once, not as images left out";

  RenderFresh(Repeat(Cmd({ESC, 'd', 10}), 10), settings, &report);
  EXPECT_FALSE(report.PaperLimitReached);
}

TEST(RenderBounds, ImagesOfAJobAreCappedAndTheRestCounted) {
  TRenderSettings settings;
  settings.MaxImages = 5;
  TRenderReport report;
  const auto images = RenderFresh(Repeat(Text("a") + Cmd({LF, GS, 'V', 0}), 12), settings, &report);
  EXPECT_EQ(images.size(), 5u);
  EXPECT_EQ(report.Images, 5u);
  EXPECT_EQ(report.ImagesLeftOut, 7u);
}

TEST(RenderBounds, HeadersAnnouncingMoreThanTheJobHoldsTakeWhatIsThere) {
  TRenderSettings settings;
  settings.MaxDotLines = 2000;
  for (const Bytes& job : {Cmd({GS, 'v', '0', 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80}),
                           Cmd({ESC, '*', 33, 0xFF, 0xFF, 0xFF, 0x00, 0x00}),
                           Cmd({GS, '8', 'L', 0xFF, 0xFF, 0xFF, 0xFF, 'x'}), Cmd({0x1F, 'u', 0xFF, 0xFF, 0xFF, 0xFF, 'x'}),
                           Cmd({GS, '(', 'k', 0xFF, 0xFF, 'x'}), Cmd({ESC, '&', 3, 0x20, 0x7E, 12, 'x'})}) {
    TRenderReport report;
    const auto images = RenderFresh(job, settings, &report);
    std::size_t lines = 0;
    for (const auto& image : images) lines += static_cast<std::size_t>(image.Height());
    EXPECT_LE(lines, settings.MaxDotLines);
  }
}

TEST(RenderBounds, ALineThatKeepsMovingBackHoldsABoundedNumberOfItems) {
  // Twice as large, reversed, every character back at the line's start: the line never
  // wraps, and its list stops growing at the cap.
  Bytes job = Cmd({GS, '!', 0x11, GS, 'B', 1});
  for (int i = 0; i < 9000; ++i) job.insert(job.end(), {ESC, '$', 0, 0, 'W'});
  TRenderReport report;
  const auto images = RenderFresh(job + Cmd({LF}), {}, &report);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(report.Notes, std::vector<std::string>{"a line of more than 8192 characters and images: the rest of it is "
                                                   "not drawn"});
}

TEST(RenderBounds, CommandsCutOffByTheJobsEndAreDropped) {
  // Every prefix of a job of many commands renders; none draws parameter bytes as text.
  const Bytes job = samples::ReceiptSample() + Cmd({GS, 'v', '0', 0, 2, 0, 4, 0, 1, 2, 3, 4, 5, 6, 7, 8}) +
                    Cmd({ESC, '*', 33, 2, 0, 1, 2, 3, 4, 5, 6}) + Cmd({FS, '&', 0xB4, 0xF2, 0x81, 0x30, 0x81, 0x30});
  for (std::size_t length = 0; length <= job.size(); ++length) {
    const Bytes prefix(job.begin(), job.begin() + static_cast<std::ptrdiff_t>(length));
    const auto images = RenderFresh(prefix);
    for (const auto& image : images) ASSERT_EQ(image.Width(), 576) << length;
  }
}

// ---- what the images leave out ----------------------------------------------------------

TEST(RenderNotes, SayWhatIsNotDrawnOnceEach) {
  TRenderReport report;
  RenderFresh(Cmd({ESC, 'L'}) + Text("123") + Cmd({ESC, 'L', ESC, 'z', ESC, 'z', FS, '.', ESC, 't', 10, 0x80}), {},
              &report);
  EXPECT_EQ(report.Notes, (std::vector<std::string>{"page mode is drawn as standard mode",
                                                    "unknown command 1B 7A skipped",
                                                    "code table 10 (Iran) has no converter here: drawn as CP437"}));
  RenderFresh(samples::ReceiptSample(), {}, &report);
  EXPECT_TRUE(report.Notes.empty());
}

}  // namespace
}  // namespace talven::render_test
