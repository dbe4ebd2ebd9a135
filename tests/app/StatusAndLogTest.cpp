// The status line and the station log: both hear the same job events; what each makes
// of them, and what a click leaves in the log.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/StatusLine.h"
#include "app/headless/HeadlessFormView.h"
#include "common/Sha256.h"
#include "procedures/StationLog.h"
#include "tests/app/TestFiles.h"
#include "tests/support/FlatJson.h"
#include "tests/support/RecordingSpooler.h"
#include "transport/serial/QueueNotifyChannel.h"

namespace talven::test {
namespace {

using enum TControlId;
using Line = std::map<std::string, std::string>;
using Bytes = std::vector<std::uint8_t>;

TJobEvent Spooled(TJobStage stage, TJobOutcome outcome) {
  TJobEvent e;
  e.Action = 1;
  e.Job = 1;
  e.Stage = stage;
  e.Outcome = outcome;
  e.Interface = "parallel";
  e.Queue = "q2-parallel";
  e.JobName = "并口打印";
  e.Bytes = 3005;
  e.Total = 3005;
  e.JobId = 12;
  return e;
}

TJobEvent Serial(TJobStage stage, TJobOutcome outcome, std::uint64_t bytes) {
  TJobEvent e;
  e.Action = 1;
  e.Job = 1;
  e.Stage = stage;
  e.Outcome = outcome;
  e.Interface = "serial";
  e.Port = "ttyUSB0";
  e.BaudRate = 19200;
  e.JobName = "串口打印";
  e.Bytes = bytes;
  e.Total = 70000;
  e.BytesPerSecond = 1919.6;
  return e;
}

TEST(StatusText, SaysHowEachDeliveryStandsAndRedOnlyForFailures) {
  using S = TJobStage;
  using O = TJobOutcome;
  TJobEvent noQueue = Spooled(S::Ended, O::NotOpened);
  noQueue.Queue = "";
  struct TCase {
    TJobEvent Event;
    TStatusText Expected;
  };
  const TCase cases[] = {
      {Spooled(S::HandedOver, O::None), {"并口打印：等待发送到 q2-parallel", false}},
      {Spooled(S::Sent, O::None), {"并口打印：已发送 3005 字节到 q2-parallel，任务 12，等待打印机", false}},
      {Spooled(S::Ended, O::Completed), {"并口打印：已完成，3005 字节到 q2-parallel，任务 12", false}},
      {Spooled(S::Ended, O::Aborted), {"并口打印：任务被中止（q2-parallel，任务 12）", true}},
      {Spooled(S::Ended, O::Cancelled), {"并口打印：任务已取消（q2-parallel，任务 12）", true}},
      {Spooled(S::Ended, O::Stopped), {"并口打印：打印队列已停止（q2-parallel，任务 12）", true}},
      {Spooled(S::Ended, O::StillWaiting), {"并口打印：仍在等待打印机（q2-parallel，任务 12），不再跟踪", false}},
      {Spooled(S::Ended, O::Sent), {"并口打印：已发送 3005 字节到 q2-parallel，任务 12", false}},
      {Spooled(S::Ended, O::NotOpened), {"并口打印：无法打开打印机 q2-parallel，未发送", true}},
      {noQueue, {"并口打印：未选择打印机，未发送", true}},
      {Spooled(S::Ended, O::Failed), {"并口打印：发送失败（q2-parallel，已发送 3005/3005 字节）", true}},
      {Serial(S::HandedOver, O::None, 0), {"串口打印：ttyUSB0 19200 波特，开始写出 70000 字节", false}},
      {Serial(S::Progress, O::None, 35000), {"串口打印：ttyUSB0 已写 35000/70000 字节（50%），1920 字节/秒", false}},
      {Serial(S::Ended, O::AllWritten, 70000), {"串口打印：ttyUSB0 已全部写出 70000 字节", false}},
      {Serial(S::Ended, O::StoppedByOperator, 4096), {"串口打印：ttyUSB0 已停止，写出 4096/70000 字节", false}},
      {Serial(S::Ended, O::PortLost, 4096), {"串口打印：ttyUSB0 串口断开，写出 4096/70000 字节", true}},
      {Serial(S::Ended, O::PortError, 0), {"串口打印：无法打开串口 ttyUSB0", true}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(StatusText(c.Event).Text, c.Expected.Text);
    EXPECT_EQ(StatusText(c.Event).Alarm, c.Expected.Alarm) << c.Expected.Text;
  }
}

TEST(StatusLine, ShowsTheLatestActionAndKeepsARedLineUntilTheNextAction) {
  THeadlessFormView view;
  TStatusLine status(view);
  TJobEvent params = Spooled(TJobStage::Ended, TJobOutcome::NotOpened);  // 设置: three jobs, one action
  params.Action = 2;
  status.OnJobEvent(params);
  TJobEvent later = Spooled(TJobStage::Ended, TJobOutcome::Completed);
  later.Action = 2;
  status.OnJobEvent(later);
  EXPECT_TRUE(view.Status.Alarm) << "a failure of the action stays";
  TJobEvent older = Spooled(TJobStage::Ended, TJobOutcome::Aborted);
  older.Action = 1;
  status.OnJobEvent(older);
  EXPECT_EQ(view.Status.Text, StatusText(params).Text) << "an earlier action's news goes to the log only";
  TJobEvent next = Spooled(TJobStage::HandedOver, TJobOutcome::None);
  next.Action = 3;
  status.OnJobEvent(next);
  EXPECT_EQ(view.Status.Text, "并口打印：等待发送到 q2-parallel");
  EXPECT_FALSE(view.Status.Alarm);
}

std::vector<Line> LogLines(const std::filesystem::path& file) {
  std::vector<Line> lines;
  std::ifstream in(file);
  for (std::string text; std::getline(in, text);) {
    auto line = ParseFlatObject(text);
    EXPECT_TRUE(line.has_value()) << text;
    if (line) lines.push_back(*line);
  }
  return lines;
}

class StatusAndLog : public ::testing::Test {
 protected:
  StatusAndLog() {
    spooler.Queues = {"firmware", "parallel", "usb", "network"};
    WriteFile(folder / "receipt.bin", receipt);
  }
  void Settle(TForm1& form) {
    ASSERT_TRUE(form.Jobs().WaitUntilNothingFollowed(std::chrono::seconds(10)));
    channel.Drain();
    ASSERT_TRUE(form.StationLog().WaitUntilWritten(std::chrono::seconds(10)));
    channel.Drain();
  }
  const Bytes receipt = RandomBytes(3000, 4);
  THeadlessFormView view;
  TRecordingSpooler spooler;
  TQueueNotifyChannel channel;
  TTempFolder folder;
};

TEST_F(StatusAndLog, EveryDeliveryOfAClickIsLoggedAndTheStatusLineSaysHowTheLastOneStands) {
  TForm1 form{view, spooler, channel, TestEnvironment(folder.Path())};
  form.FormCreate();
  form.Click(btnLPTTest);
  view.SetItemIndex(cbbDriver, -1);
  form.Click(btnSBaseSet);  // no firmware queue: three jobs that go nowhere
  Settle(form);
  const std::vector<Line> lines = LogLines(folder / "state" / "station.jsonl");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].at("action"), "1");
  EXPECT_EQ(lines[0].at("button"), "btnLPTTest");
  EXPECT_EQ(lines[0].at("interface"), "parallel");
  EXPECT_EQ(lines[0].at("queue"), "parallel");
  EXPECT_EQ(lines[0].at("bytes"), "3005");
  EXPECT_EQ(lines[0].at("sha256"), Sha256Hex(receipt));
  EXPECT_EQ(lines[0].at("outcome"), "sent") << "the double keeps no job states";
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(lines[i].at("action"), "2");
    EXPECT_EQ(lines[i].at("queue"), "");
    EXPECT_EQ(lines[i].at("outcome"), "not-opened");
  }
  EXPECT_EQ(lines[3].at("job_name"), "BAP");
  EXPECT_EQ(view.Status.Text, "BAP：未选择打印机，未发送");
  EXPECT_TRUE(view.Status.Alarm);
  EXPECT_TRUE(view.Boxes.empty());
}

// The home folder cannot be written (here a file stands where its folder should be) and
// the operator mends it while the tool runs: the trouble is said once, the tool goes on,
// the lines wait, and they and the later ones are written once the folder works.
TEST_F(StatusAndLog, ALogThatCannotBeWrittenIsSaidAndItsLinesAreWrittenOnceItWorks) {
  WriteFile(folder / "not-a-folder", {0x00});
  TFormEnvironment environment = TestEnvironment(folder.Path());
  environment.StationLogFolder = folder / "not-a-folder" / "state";
  TForm1 form{view, spooler, channel, std::move(environment)};
  form.FormCreate();
  const std::string trouble = "站点日志无法写入：";
  const auto troubleSaid = [&] {
    std::size_t said = 0;
    for (const auto& status : view.StatusHistory) {
      if (status.Text.starts_with(trouble) && status.Text.size() > trouble.size()) {
        ++said;
        EXPECT_TRUE(status.Alarm);
        EXPECT_NE(status.Text.find("not-a-folder"), std::string::npos) << status.Text;
      }
    }
    return said;
  };
  for (int i = 0; i < 3; ++i) {
    form.Click(btnLPTTest);
    ASSERT_TRUE(form.Jobs().WaitUntilNothingFollowed(std::chrono::seconds(10)));
    channel.Drain();
    EXPECT_FALSE(form.StationLog().WaitUntilWritten(std::chrono::seconds(10))) << "the lines wait";
    channel.Drain();
    EXPECT_EQ(troubleSaid(), 1u);
  }
  EXPECT_TRUE(view.Boxes.empty());
  EXPECT_EQ(spooler.Jobs.size(), 3u) << "the jobs went out all the same";

  std::filesystem::remove(folder / "not-a-folder");
  form.Click(btnLPTTest);
  Settle(form);
  const std::vector<Line> lines = LogLines(folder / "not-a-folder" / "state" / "station.jsonl");
  ASSERT_EQ(lines.size(), 4u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].at("action"), std::to_string(i + 1));
    EXPECT_EQ(lines[i].at("outcome"), "sent");
  }
  EXPECT_EQ(troubleSaid(), 1u);
}

}  // namespace
}  // namespace talven::test
