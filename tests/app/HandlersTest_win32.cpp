// TForm1's handlers on Windows where they meet file names: test files and a firmware
// file in folders named in Chinese are listed, read and sent whole. The names reach the
// handlers as UTF-8 and the file system as UTF-16, whatever the ANSI code page.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Main.h"
#include "app/headless/HeadlessFormView.h"
#include "common/Utf8Path.h"
#include "tests/app/TestFiles.h"
#include "tests/support/RecordingSpooler.h"
#include "tests/support/TestBytes.h"
#include "transport/serial/QueueNotifyChannel.h"

namespace talven::test {
namespace {

using enum TControlId;
using Bytes = std::vector<std::uint8_t>;

const Bytes kDrawerKick{0x1B, 0x70, 0x00, 0x80, 0x80};

class ChineseNames : public ::testing::Test {
 protected:
  ChineseNames() {
    spooler.Queues = {"firmware", "parallel", "usb", "network"};
    WriteFile(folder.Path() / PathFromUtf8("测试文件") / PathFromUtf8("并口打印.bin"), receipt);
  }
  void Settle() {
    ASSERT_TRUE(form->Jobs().WaitUntilIdle(std::chrono::seconds(10)));
    channel.Drain();
  }
  void Start() {
    form = std::make_unique<TForm1>(view, spooler, channel, TestEnvironment(folder.Path()));
    form->FormCreate();
  }

  const Bytes receipt = RandomBytes(3000, 5);
  THeadlessFormView view;
  TRecordingSpooler spooler;
  TQueueNotifyChannel channel;
  TTempFolder folder;
  std::unique_ptr<TForm1> form;
};

TEST_F(ChineseNames, ATestFileFoundUnderAChineseFolderIsListedByNameAndSentWhole) {
  Start();
  EXPECT_EQ(view.Items(cbbLPTFile), std::vector<std::string>{"并口打印.bin"});
  view.SetItemIndex(cbbLPTFile, 0);
  form->Click(btnLPTTest);
  Settle();
  EXPECT_TRUE(view.Boxes.empty());
  ASSERT_EQ(spooler.Jobs.size(), 1u);
  EXPECT_EQ(spooler.Jobs[0].Name, "并口打印");
  EXPECT_EQ(spooler.Jobs[0].Bytes, Concat(receipt, kDrawerKick));
}

TEST_F(ChineseNames, AFirmwareFileUnderAChineseNameIsPreparedAndSent) {
  const Bytes firmware = ValidFirmware(512);
  const std::filesystem::path file = folder.Path() / PathFromUtf8("固件") / PathFromUtf8("新版本.bin");
  WriteFile(file, firmware);
  Start();
  view.FileChoices = {Utf8FromPath(file)};
  form->Click(btnChoseFW);
  form->Click(btnUpdateFW);
  Settle();
  EXPECT_TRUE(view.Boxes.empty());
  ASSERT_EQ(spooler.Jobs.size(), 1u);
  EXPECT_EQ(spooler.Jobs[0].Name, "更新程序");
  EXPECT_EQ(spooler.Jobs[0].Bytes, Concat({0x1F, 0x75, 0x00, 0x00, 0x02, 0x00}, firmware));
}

}  // namespace
}  // namespace talven::test
