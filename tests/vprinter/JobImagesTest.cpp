#include "tools/vprinter/JobImages.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "parameters/FactoryParameters.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/vprinter/RenderCases.h"
#include "tools/samples/SampleFiles.h"
#include "tools/vprinter/Options.h"
#include "tools/vprinter/render/PngFile.h"

namespace talven::vprinter {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using render_test::Bytes;
using render_test::Cmd;
using render_test::Text;
using render_test::operator+;

std::vector<std::string> Texts(const std::vector<TDecodedLine>& lines) {
  std::vector<std::string> texts;
  for (const auto& line : lines) {
    EXPECT_EQ(line.Kind, "receipt");
    texts.push_back(line.Text);
  }
  return texts;
}

std::vector<std::string> FilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<render::TPaperImage> RenderFresh(const Bytes& job, int paperDots = render::kPaper80Dots) {
  static render::TReceiptRenderer renderer;
  render::TRenderSettings settings;
  settings.PaperDots = paperDots;
  render::TPrinterState state;
  return renderer.Render(job, settings, state);
}

class JobImagesTest : public testing::Test {
 protected:
  test::TTempFolder folder_;
  TJobImages images_{render::kPaper80Dots};
};

TEST_F(JobImagesTest, OneImageTakesTheJobsNameAndTheLogLineNamesIt) {
  const Bytes receipt = samples::ReceiptSample();
  const auto lines = images_.RenderJob(receipt, folder_ / "0003-usb.prn");
  const fs::path png = folder_ / "0003-usb.png";
  EXPECT_EQ(Texts(lines), std::vector<std::string>{"receipt image: " + png.string() + " (576 x 396 dots)"});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Offset, receipt.size());
  EXPECT_EQ(render::ReadPng(png), RenderFresh(receipt).at(0));
  EXPECT_EQ(FilesIn(folder_.Path()), std::vector<std::string>{"0003-usb.png"});
}

TEST_F(JobImagesTest, EachCutGivesANumberedImage) {
  const Bytes job = Text("one") + Cmd({0x0A, 0x1D, 'V', 0}) + Text("two") + Cmd({0x0A, 0x1B, 'i'});
  const auto lines = images_.RenderJob(job, folder_ / "0007-network.prn");
  EXPECT_EQ(Texts(lines), (std::vector<std::string>{
                              "receipt image 1 of 2: " + (folder_ / "0007-network-1.png").string() + " (576 x 30 dots)",
                              "receipt image 2 of 2: " + (folder_ / "0007-network-2.png").string() + " (576 x 30 dots)"}));
  const auto expected = RenderFresh(job);
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(render::ReadPng(folder_ / "0007-network-1.png"), expected[0]);
  EXPECT_EQ(render::ReadPng(folder_ / "0007-network-2.png"), expected[1]);
  EXPECT_EQ(FilesIn(folder_.Path()), (std::vector<std::string>{"0007-network-1.png", "0007-network-2.png"}));
}

TEST_F(JobImagesTest, AJobThatPrintsNothingSaysSoAndWritesNoImage) {
  const auto lines = images_.RenderJob(Cmd({0x1B, 'p', 0, 0x80, 0x80}), folder_ / "0001-serial.prn");
  EXPECT_EQ(Texts(lines), std::vector<std::string>{"receipt: nothing printed, no image"});
  EXPECT_TRUE(FilesIn(folder_.Path()).empty());
}

// One printer behind every interface: what one job sets, the next job prints with.
TEST_F(JobImagesTest, FactoryCodePageOfOneJobHoldsForTheNext) {
  TBaseParameters parameters;
  parameters.CodePageRow = 17;  // WCP1252, number 16
  const auto block = BuildBaseParameterBlock(parameters);
  images_.RenderJob(Bytes(block.begin(), block.end()), folder_ / "0001-firmware.prn");
  images_.RenderJob(Cmd({0x80, 0x0A}), folder_ / "0002-usb.prn");
  EXPECT_EQ(render::ReadPng(folder_ / "0002-usb.png"), RenderFresh(Cmd({0x1C, '.', 0x1B, 't', 16, 0x80, 0x0A})).at(0));
}

TEST_F(JobImagesTest, CappedPaperAndWhatIsNotDrawnAreSaid) {
  Bytes job = Cmd({0x1B, 'L'}) + Text("123") + Cmd({0x0A});
  for (int i = 0; i < 2000; ++i) job = job + Cmd({0x1B, 'd', 255});
  const auto texts = Texts(images_.RenderJob(job, folder_ / "0009-usb.prn"));
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[1], "receipt cut short: the job reached the limit of 40000 dot lines (5 m of paper); the rest is not drawn");
  EXPECT_EQ(texts[2], "receipt: page mode is drawn as standard mode");
  EXPECT_EQ(render::ReadPng(folder_ / "0009-usb.png").Height(), 40000);
}

TEST_F(JobImagesTest, AnImageThatCannotBeWrittenIsSaid) {
  const auto texts = Texts(images_.RenderJob(samples::ReceiptSample(), folder_ / "gone" / "0001-usb.prn"));
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(texts[0].starts_with("receipt image not saved: cannot write " + (folder_ / "gone").string())) << texts[0];
}

TEST(VprinterPaperOption, Is80Or58Millimetres) {
  EXPECT_EQ(ParseOptions({"--tcp", "a=0"}).PaperMm, 80);
  EXPECT_EQ(ParseOptions({"--tcp", "a=0", "--paper", "58"}).PaperMm, 58);
  EXPECT_EQ(ParseOptions({"--tcp", "a=0", "--paper", "80"}).PaperMm, 80);
  EXPECT_THROW(ParseOptions({"--tcp", "a=0", "--paper", "57"}), EUsageError);
  EXPECT_THROW(ParseOptions({"--tcp", "a=0", "--paper"}), EUsageError);
  EXPECT_EQ(PaperDots(58), 384);
  EXPECT_EQ(PaperDots(80), 576);
}

// ---- the program ----------------------------------------------------------------------

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Eventually(const std::function<bool()>& condition) {
  // Generous: other builds share this machine's two cores.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

void SendJob(std::uint16_t port, const Bytes& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

TEST(VprinterJobImages, EveryInterfacesJobsAreRenderedBesideTheirBytes) {
  test::TTempFolder folder;
  test::TChildProcess printer;
  const fs::path link = folder / "ttyV";
  printer.Start({VPRINTER_PATH, "--tcp", "usb=0", "--serial", link.string(), "--ports", (folder / "ports").string(),
                 "--jobs", (folder / "jobs").string(), "--log", (folder / "log.jsonl").string(), "--gap", "100",
                 "--paper", "58"},
                (folder / "out.txt").string());
  auto out = [&] { return ReadFile(folder / "out.txt"); };
  ASSERT_TRUE(Eventually([&] { return fs::exists(folder / "ports"); })) << out();
  std::istringstream ports(ReadFile(folder / "ports"));
  std::string name;
  unsigned port = 0;
  ASSERT_TRUE(ports >> name >> port);

  SendJob(static_cast<std::uint16_t>(port), samples::ReceiptSample());
  ASSERT_TRUE(Eventually([&] { return out().find("[usb #1] end of job") != std::string::npos; })) << out();
  const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "\r\n", 2), 2);  // the feed test
  ::close(fd);
  ASSERT_TRUE(Eventually([&] { return out().find("[serial #2] end of job") != std::string::npos; })) << out();

  const fs::path usbImage = folder / "jobs" / "0001-usb.png";
  const fs::path serialImage = folder / "jobs" / "0002-serial.png";
  const std::string text = out();
  EXPECT_NE(text.find("[usb #1] receipt image: " + usbImage.string() + " (384 x 396 dots)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[serial #2] receipt image: " + serialImage.string() + " (384 x 30 dots)\n"), std::string::npos)
      << text;
  EXPECT_EQ(render::ReadPng(usbImage), RenderFresh(samples::ReceiptSample(), render::kPaper58Dots).at(0));
  EXPECT_NE(ReadFile(folder / "log.jsonl").find(R"("interface":"usb","job":1,"offset":230,"kind":"receipt","text":"receipt image: )"),
            std::string::npos);

  printer.Signal(SIGTERM);
  EXPECT_EQ(printer.Wait(), 0) << out();
}

}  // namespace
}  // namespace talven::vprinter
