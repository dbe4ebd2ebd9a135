// TForm1's handlers on the headless window, where a real spooler or port adds nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>

#include "app/Main.h"
#include "app/headless/HeadlessFormView.h"
#include "tests/app/TestFiles.h"
#include "tests/support/RecordingSpooler.h"

namespace talven::test {
namespace {

using enum TControlId;
using Bytes = std::vector<std::uint8_t>;

// Serial notifications are never needed here; hold them unrun.
class THeldChannel : public NotifyChannel {
 public:
  bool Post(Work work) override {
    held_.push_back(std::move(work));
    return true;
  }

 private:
  std::deque<Work> held_;
};

class Handlers : public ::testing::Test {
 protected:
  Handlers() {
    spooler.Queues = {"firmware", "parallel", "usb", "network"};
    form.FormCreate();
  }
  THeadlessFormView view;
  TRecordingSpooler spooler;
  THeldChannel channel;
  TTempFolder folder;
  TForm1 form{view, spooler, channel, {folder.Path(), [](std::vector<TSerialPortName>&) {}}};
};

TEST(WithFullStop, AppendsUnlessTheTextEndsAtOrBelowAFullStop) {
  struct TCase {
    const char* Text;
    const char* Shown;
  };
  const TCase cases[] = {
      {"Error opening serial port", "Error opening serial port."},
      {"File handle is not a comm handle ", "File handle is not a comm handle "},
      {"Already.", "Already."},
      {"Ends in a dash-", "Ends in a dash-"},
      {"Ends in a slash/", "Ends in a slash/."},
      {"无法打开", "无法打开."},
      {"", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(WithFullStop(c.Text), c.Shown) << c.Text;
}

TEST_F(Handlers, ChoosingAgainAfterCancelPreparesTheSameFileFromDisk) {
  const std::string path = (folder / "fw.bin").string();
  WriteFile(path, ValidFirmware(256));
  view.FileChoices = {path, std::nullopt};
  form.Click(btnChoseFW);
  const Bytes second = ValidFirmware(512);
  WriteFile(path, second);
  form.Click(btnChoseFW);  // cancelled: the field keeps the path, the file is read again
  form.Click(btnUpdateFW);
  ASSERT_EQ(spooler.Jobs.size(), 1u);
  EXPECT_EQ(spooler.Jobs[0].Queue, "firmware");
  EXPECT_EQ(spooler.Jobs[0].Bytes, Concat({0x1F, 0x75, 0x00, 0x00, 0x02, 0x00}, second));
  EXPECT_EQ(view.FileFilters, (std::vector<std::string>{"Firmware(.bin)|*.bin", "Firmware(.bin)|*.bin"}));
}

TEST_F(Handlers, NoFileAtThePathEndsSilently) {
  form.Click(btnChoseFW);  // cancelled with the initial text in the field
  EXPECT_TRUE(view.Boxes.empty());
  form.Click(btnUpdateFW);
  EXPECT_EQ(view.Boxes, (std::vector<TShownBox>{{TBoxKind::Error, "Error", "Need Firmware"}}));
  EXPECT_TRUE(spooler.Jobs.empty());
}

TEST_F(Handlers, ImageStaysTheLastGoodOneOnlyWhileItsPathStands) {
  const std::string good = (folder / "good.bin").string();
  const std::string tiny = (folder / "tiny.bin").string();
  WriteFile(good, ValidFirmware(300));
  WriteFile(tiny, Bytes(100, 0));
  view.FileChoices = {good, tiny};
  form.Click(btnChoseFW);
  form.Click(btnChoseFW);
  EXPECT_EQ(view.Text(edtFirmwareFile), "");
  form.Click(btnUpdateFW);
  EXPECT_TRUE(spooler.Jobs.empty()) << "a refused file leaves nothing to download";
  ASSERT_EQ(view.Boxes.size(), 2u);
  EXPECT_EQ(view.Boxes[0].Text, "Invalid Firmware");
  EXPECT_EQ(view.Boxes[1].Text, "Need Firmware");
}

// A file that exists but cannot be read must not leave an empty image behind that a
// download would send.
TEST_F(Handlers, UnreadableFirmwareFileClearsPathAndImage) {
  std::string unreadable;
  if (getuid() != 0) {
    unreadable = (folder / "locked.bin").string();
    WriteFile(unreadable, ValidFirmware(256));
    std::filesystem::permissions(unreadable, std::filesystem::perms::none);
  } else {
    // Root opens any file; a write-only kernel attribute is a regular file whose read fails.
    for (const char* candidate : {"/sys/kernel/mm/ksm/run", "/sys/bus/pci/rescan", "/sys/power/state"}) {
      std::error_code ec;
      const auto status = std::filesystem::status(candidate, ec);
      if (!ec && (status.permissions() & std::filesystem::perms::owner_read) == std::filesystem::perms::none) {
        unreadable = candidate;
        break;
      }
    }
    if (unreadable.empty()) GTEST_SKIP() << "no unreadable regular file can be made here";
  }
  const std::string good = (folder / "good.bin").string();
  WriteFile(good, ValidFirmware(256));
  view.FileChoices = {good, unreadable};
  form.Click(btnChoseFW);
  form.Click(btnChoseFW);
  ASSERT_EQ(view.Boxes.size(), 1u);
  EXPECT_EQ(view.Boxes[0].Kind, TBoxKind::Error);
  EXPECT_EQ(view.Boxes[0].Caption, "talven");
  EXPECT_NE(view.Boxes[0].Text.find(unreadable), std::string::npos) << view.Boxes[0].Text;
  EXPECT_EQ(view.Text(edtFirmwareFile), "");
  EXPECT_EQ(form.FirmwareImage.Size(), 0u);
  form.Click(btnUpdateFW);
  EXPECT_TRUE(spooler.Jobs.empty());
  EXPECT_EQ(view.Boxes.back().Text, "Need Firmware");
}

TEST_F(Handlers, PrintTestWithoutFileSelectionReportsAndSendsNothing) {
  form.Click(btnETHTest);  // no *.bin beside the program: the list has no selection
  ASSERT_EQ(view.Boxes.size(), 1u);
  EXPECT_EQ(view.Boxes[0].Kind, TBoxKind::Error);
  EXPECT_TRUE(spooler.Calls.empty());
}

TEST_F(Handlers, PrintTestPassesAnEmptyQueueNameThrough) {
  WriteFile(folder / "a.bin", {0x41});
  view.Clear(cbbPRT2);
  view.Append(cbbLPTFile, "a.bin", (folder / "a.bin").string());
  view.SetItemIndex(cbbLPTFile, 0);
  form.Click(btnLPTTest);
  EXPECT_EQ(spooler.Calls, std::vector<std::string>{"Open()"});
  EXPECT_EQ(view.Boxes, (std::vector<TShownBox>{{TBoxKind::Plain, "talven", "打开打印机失败！"}}));
}

TEST_F(Handlers, DeviceTestDuringSerialPrintGoesToTheFirmwareQueueOnly) {
  form.SerialPrintActive = true;
  form.Click(btnBuzzer);
  EXPECT_EQ(view.Boxes, (std::vector<TShownBox>{{TBoxKind::Plain, "talven", "串口已经打开或被占用！"}}));
  ASSERT_EQ(spooler.Jobs.size(), 1u);
  EXPECT_EQ(spooler.Jobs[0].Name, "Cutter_Continuous");
  EXPECT_EQ(spooler.Jobs[0].Bytes, (Bytes{0x1B, 0x42, 0x01, 0x04}));
  EXPECT_TRUE(view.Enabled(btnBuzzer));
}

TEST_F(Handlers, DeviceTestWithoutSerialPortReportsAndSendsNothing) {
  form.Click(btnFeed);
  ASSERT_EQ(view.Boxes.size(), 1u);
  EXPECT_EQ(view.Boxes[0].Text, "Error opening serial port.");
  EXPECT_TRUE(spooler.Jobs.empty());
  EXPECT_TRUE(view.Enabled(btnFeed)) << "the button is enabled again after the failure";
}

TEST_F(Handlers, JobsWithoutFirmwareQueueSelectionSendNothingAndShowNothing) {
  view.SetItemIndex(cbbDriver, -1);
  form.Click(btnSBaseSet);
  form.Click(btnTest_Cutter);
  form.Click(btnCutter_Continuous);
  form.Tick(TTimerId::tmrCutter);
  EXPECT_TRUE(spooler.Calls.empty());
  EXPECT_TRUE(view.Boxes.empty());
}

TEST_F(Handlers, ContinuousCutterTwoQuickClicksSendOneCut) {
  form.Click(btnCutter_Continuous);
  form.Click(btnCutter_Continuous);
  ASSERT_EQ(spooler.Jobs.size(), 1u);
  EXPECT_EQ(spooler.Jobs[0].Bytes, (Bytes{0x1B, 0x69}));
  EXPECT_FALSE(view.TimerRunning(TTimerId::tmrCutter));
}

}  // namespace
}  // namespace talven::test
