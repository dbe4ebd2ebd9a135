// The virtual printer drawing its jobs as a program: on a thread of its own, so that it
// answers while a job is being drawn, and with its NV images kept in a file between runs.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/vprinter/RenderCases.h"
#include "tests/vprinter/VprinterHarness.h"
#include "tools/vprinter/render/PngFile.h"
#include "tools/vprinter/render/ReceiptRenderer.h"

namespace talven::test {
namespace {

namespace fs = std::filesystem;
using render_test::Cmd;
using render_test::GraphicsCommand;
using render_test::LogoRaster;
using render_test::operator+;

bool SendAndClose(std::uint16_t port, const Bytes& job) {
  const auto host = ConnectTo(port);
  return host && host->Send(job);
}

// The printer's saved bytes of a job go through a FIFO that nobody reads yet: its drawing
// thread waits there, as on a disk that does not keep up, until the test reads them.
TEST(DrawnJobs, ThePrinterAnswersWhileAJobIsBeingDrawn) {
  TVprinterRun printer;
  ASSERT_TRUE(printer.Start({"--jobs", printer.Path("jobs").string()})) << printer.Out();
  const fs::path saved = printer.Path("jobs") / "0001-network.prn";
  ASSERT_EQ(::mkfifo(saved.c_str(), 0600), 0);

  const Bytes job = Concat({BytesOf("a job being drawn"), {0x0A, 0x1B, 0x69}});
  ASSERT_TRUE(SendAndClose(printer.NetworkPort(), job));
  ASSERT_TRUE(printer.WaitForOut("[network #1] full cut\n")) << printer.Out();

  // Its drawing waits at the FIFO; the questions on both interfaces are answered now.
  const auto network = printer.Open(TLine::Network);
  ASSERT_TRUE(network);
  EXPECT_EQ(network->Ask({0x10, 0x04, 0x01}, 1), (Bytes{0x12}));
  const auto serial = printer.Open(TLine::Serial);
  ASSERT_TRUE(serial);
  EXPECT_EQ(serial->Ask({0x1D, 0x49, 0x43}, 7), Concat({{0x5F}, BytesOf("TV-80"), {0x00}}));
  EXPECT_FALSE(Contains(printer.Out(), "[network #1] end of job")) << printer.Out();

  std::ifstream fifo(saved, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(fifo)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, std::string(job.begin(), job.end()));
  ASSERT_TRUE(printer.WaitForOut("[network #1] end of job, " + std::to_string(job.size()) + " bytes")) << printer.Out();
  const std::string out = printer.Out();
  EXPECT_LT(out.find("] real-time status 1 (printer)"), out.find("[network #1] end of job")) << out;
  EXPECT_LT(out.find("[network #1] receipt image: "), out.find("[network #1] end of job")) << out;
}

// Jobs that end while others are still being drawn wait their turn: each is drawn and
// reported whole, its images before its end, while questions keep being answered.
TEST(DrawnJobs, JobsEndingWhileOthersAreDrawnAreEachReportedWhole) {
  TVprinterRun printer;
  ASSERT_TRUE(printer.Start({"--jobs", printer.Path("jobs").string()})) << printer.Out();
  const auto asker = printer.Open(TLine::Network);
  ASSERT_TRUE(asker);
  constexpr int kJobs = 6;
  for (int i = 1; i < kJobs; ++i) {
    ASSERT_TRUE(SendAndClose(printer.NetworkPort(), render_test::ShopReceipt()));
    EXPECT_EQ(asker->Ask({0x10, 0x04, 0x01}, 1), (Bytes{0x12}));
  }
  // The asking connection is job 1 and stays open; the receipts are jobs 2 to 6.
  ASSERT_TRUE(Eventually([&] {
    return CountOf(printer.WholeLines(), "] end of job") == static_cast<std::size_t>(kJobs - 1);
  })) << printer.Out();
  const std::string out = printer.WholeLines();
  for (int job = 2; job <= kJobs; ++job) {
    const std::string tag = "[network #" + std::to_string(job) + "] ";
    const std::size_t image = out.find(tag + "receipt image: ");
    ASSERT_NE(image, std::string::npos) << out;
    EXPECT_LT(image, out.find(tag + "end of job")) << tag;
    EXPECT_TRUE(fs::exists(printer.Path("jobs") / ("000" + std::to_string(job) + "-network.png")));
  }
}

TEST(DrawnJobs, NvImagesOutliveTheProgramInTheirFile) {
  TTempFolder folder;
  const fs::path nv = folder / "nv.prn";
  const Bytes define = GraphicsCommand(Cmd({'0', 'C', '0', 'L', '1', 1, 64, 0, 32, 0, '1'}) + LogoRaster(64, 32)) +
                       Cmd({0x1C, 'q', 1, 2, 0, 2, 0}) + Bytes(32, 0x3C);
  const Bytes print = GraphicsCommand(Cmd({'0', 'E', 'L', '1', 1, 1})) + Cmd({0x1C, 'p', 1, 0, 0x0A});
  {
    TVprinterRun first;
    ASSERT_TRUE(first.Start({"--jobs", first.Path("jobs").string(), "--nv", nv.string()})) << first.Out();
    ASSERT_TRUE(SendAndClose(first.NetworkPort(), define));
    ASSERT_TRUE(first.WaitForOut("[network #1] end of job")) << first.Out();
    first.Stop();
  }
  ASSERT_TRUE(fs::exists(nv));
  TVprinterRun second;
  ASSERT_TRUE(second.Start({"--jobs", second.Path("jobs").string(), "--nv", nv.string()})) << second.Out();
  EXPECT_TRUE(Contains(second.Out(), "vprinter: NV images kept in " + nv.string())) << second.Out();
  ASSERT_TRUE(SendAndClose(second.NetworkPort(), print));
  ASSERT_TRUE(second.WaitForOut("[network #1] end of job")) << second.Out();

  // As one printer that was never switched off prints them.
  render::TReceiptRenderer renderer;
  render::TPrinterState state;
  renderer.Render(define, {}, state);
  const auto expected = renderer.Render(print, {}, state);
  ASSERT_EQ(expected.size(), 1u);
  EXPECT_EQ(render::ReadPng(second.Path("jobs") / "0001-network.png"), expected[0]);
  EXPECT_FALSE(Contains(second.Out(), "is not defined")) << second.Out();
}

TEST(DrawnJobs, AnNvFileThatCannotBeReadIsSaidAndThePrinterStartsWithoutImages) {
  TVprinterRun printer;
  fs::create_directories(printer.Path("nv-folder"));
  ASSERT_TRUE(printer.Start({"--jobs", printer.Path("jobs").string(), "--nv", printer.Path("nv-folder").string()}))
      << printer.Out();
  EXPECT_TRUE(Contains(printer.Out(), "vprinter: NV images start empty: cannot read ")) << printer.Out();
}

}  // namespace
}  // namespace talven::test
