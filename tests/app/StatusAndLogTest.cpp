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
#include "tests/support/DeliveryEvents.h"
#include "tests/support/FlatJson.h"
#include "tests/support/RecordingSpooler.h"
#include "transport/serial/QueueNotifyChannel.h"

namespace talven::test {
namespace {

using enum TControlId;
using Line = std::map<std::string, std::string>;
using Bytes = std::vector<std::uint8_t>;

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
      {Spooled(S::Ended, O::NotSent), {"并口打印：程序已停止，未发送（q2-parallel）", true}},
      {Spooled(S::Held, O::None), {"并口打印：打印队列已停止（q2-parallel，任务 12），等待恢复", true}},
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

TEST(StatusLine, ShowsTheLatestActionAndKeepsARedLineUntilTheNextClick) {
  THeadlessFormView view;
  TStatusLine status(view);
  TJobEvent params = Spooled(TJobStage::Ended, TJobOutcome::NotOpened);  // 设置: three jobs, one action
  params.Action = 2;
  status.OnJobEvent(params);
  TJobEvent later = Spooled(TJobStage::Ended, TJobOutcome::Completed);
  later.Action = 2;
  status.OnJobEvent(later);
  EXPECT_EQ(view.Status.Text, StatusText(params).Text) << "a failure of the action stays";
  EXPECT_TRUE(view.Status.Alarm);
  TJobEvent olderNews = Spooled(TJobStage::Ended, TJobOutcome::Completed);
  olderNews.Action = 1;
  status.OnJobEvent(olderNews);
  EXPECT_EQ(view.Status.Text, StatusText(params).Text) << "an earlier action's news goes to the log only";
  TJobEvent next = Spooled(TJobStage::HandedOver, TJobOutcome::None);
  next.Action = 3;
  next.Button = "btnLPTTest";
  status.OnJobEvent(next);
  EXPECT_EQ(view.Status.Text, "并口打印：等待发送到 q2-parallel") << "a new click clears the red line";
  EXPECT_FALSE(view.Status.Alarm);
}

// The continuous cutter test makes an action of every tick. A download clicked while it
// runs, whose job is aborted later, must still turn the line red and keep it so.
TEST(StatusLine, AFailureOfAnyActionStaysInSightWhileTheCutterTicks) {
  THeadlessFormView view;
  TStatusLine status(view);
  TJobEvent download = Spooled(TJobStage::Sent, TJobOutcome::None);
  download.JobName = "更新程序";
  download.Action = 5;
  download.Button = "btnUpdateFW";
  status.OnJobEvent(download);
  const auto tick = [&](std::uint64_t action) {
    TJobEvent cut = Spooled(TJobStage::Ended, TJobOutcome::Completed);
    cut.JobName = "Cutter_Continuous";
    cut.Action = action;
    cut.Button = "tmrCutter";
    status.OnJobEvent(cut);
  };
  tick(6);
  tick(7);
  TJobEvent aborted = download;
  aborted.Stage = TJobStage::Ended;
  aborted.Outcome = TJobOutcome::Aborted;
  status.OnJobEvent(aborted);
  EXPECT_EQ(view.Status.Text, "更新程序：任务被中止（q2-parallel，任务 12）");
  EXPECT_TRUE(view.Status.Alarm);
  for (std::uint64_t action = 8; action < 12; ++action) tick(action);
  EXPECT_EQ(view.Status.Text, "更新程序：任务被中止（q2-parallel，任务 12）") << "the ticks do not hide it";
  EXPECT_TRUE(view.Status.Alarm);

  // A queue seen stopped is red, but no end: the job's later news replaces it.
  TJobEvent click = Spooled(TJobStage::Held, TJobOutcome::None);
  click.Action = 12;
  click.Button = "btnLPTTest";
  status.OnJobEvent(click);
  EXPECT_EQ(view.Status.Text, "并口打印：打印队列已停止（q2-parallel，任务 12），等待恢复");
  EXPECT_TRUE(view.Status.Alarm);
  TJobEvent printed = click;
  printed.Stage = TJobStage::Ended;
  printed.Outcome = TJobOutcome::Completed;
  status.OnJobEvent(printed);
  EXPECT_FALSE(view.Status.Alarm);
}

// While the station log cannot be written the line says so before the news, in red,
// until it works again.
TEST(StatusLine, LogTroubleStaysUntilTheLogWorksAgain) {
  THeadlessFormView view;
  TStatusLine status(view);
  status.ShowLogHealth({false, "/home/op/.local/state/talven/station.jsonl: No space left on device", 2});
  TJobEvent news = Spooled(TJobStage::Ended, TJobOutcome::Completed);
  news.Action = 1;
  status.OnJobEvent(news);
  EXPECT_EQ(view.Status.Text,
            "站点日志无法写入：/home/op/.local/state/talven/station.jsonl: No space left on device（2 条记录待写入）；"
            "并口打印：已完成，3005 字节到 q2-parallel，任务 12");
  EXPECT_TRUE(view.Status.Alarm);
  status.ShowLogHealth({true, "", 0});
  EXPECT_EQ(view.Status.Text, "并口打印：已完成，3005 字节到 q2-parallel，任务 12");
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
    ASSERT_TRUE(form.Jobs().WaitUntilIdle(std::chrono::seconds(10)));
    ASSERT_TRUE(form.Deliveries().Follower().WaitUntilNothingFollowed(std::chrono::seconds(10)));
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

// A timer's tick that runs while a handler waits in a box (the restart question during
// the continuous cutter test) is an action of its own; the handler, resumed, records its
// job under its own button and action.
TEST_F(StatusAndLog, ATickInsideABoxDoesNotTakeOverTheHandlersAction) {
  TForm1 form{view, spooler, channel, TestEnvironment(folder.Path())};
  form.FormCreate();
  form.Click(btnCutter_Continuous);  // action 1: a cut at once, then one each tick
  ASSERT_TRUE(form.Jobs().WaitUntilIdle(std::chrono::seconds(10)));
  view.WhileBoxShown = [&] { form.Tick(TTimerId::tmrCutter); };
  form.Click(btnReset);  // action 2: the question, a tick (action 3) while it shows, the restart
  Settle(form);
  const std::vector<Line> lines = LogLines(folder / "state" / "station.jsonl");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].at("button"), "btnCutter_Continuous");
  EXPECT_EQ(lines[0].at("action"), "1");
  EXPECT_EQ(lines[1].at("job_name"), "Cutter_Continuous");
  EXPECT_EQ(lines[1].at("button"), "tmrCutter");
  EXPECT_EQ(lines[1].at("action"), "3");
  EXPECT_EQ(lines[2].at("job_name"), "Reset_Printer");
  EXPECT_EQ(lines[2].at("button"), "btnReset");
  EXPECT_EQ(lines[2].at("action"), "2");
}

// The home folder cannot be written (here a file stands where its folder should be) and
// the operator mends it while the tool runs: the trouble shows, in red, before whatever
// the jobs report after it, the tool goes on, the lines wait, and they and the later ones
// are written once the folder works, when the warning goes.
TEST_F(StatusAndLog, ALogThatCannotBeWrittenStaysSaidUntilItsLinesAreWritten) {
  WriteFile(folder / "not-a-folder", {0x00});
  TFormEnvironment environment = TestEnvironment(folder.Path());
  environment.StationLogFolder = folder / "not-a-folder" / "state";
  TForm1 form{view, spooler, channel, std::move(environment)};
  form.FormCreate();
  const std::string trouble = "站点日志无法写入：";
  for (int i = 0; i < 3; ++i) {
    form.Click(btnLPTTest);
    ASSERT_TRUE(form.Jobs().WaitUntilIdle(std::chrono::seconds(10)));
    channel.Drain();
    EXPECT_FALSE(form.StationLog().WaitUntilWritten(std::chrono::seconds(10))) << "the lines wait";
    channel.Drain();
  }
  bool said = false;
  for (const auto& status : view.StatusHistory) {
    said = said || status.Text.starts_with(trouble);
    if (!said) continue;
    EXPECT_TRUE(status.Text.starts_with(trouble)) << "the warning stays: " << status.Text;
    EXPECT_NE(status.Text.find("not-a-folder"), std::string::npos) << status.Text;
    EXPECT_TRUE(status.Alarm);
  }
  EXPECT_TRUE(said);
  EXPECT_NE(view.Status.Text.find("并口打印：已发送"), std::string::npos) << "the news still shows: " << view.Status.Text;
  EXPECT_TRUE(view.Boxes.empty());
  EXPECT_EQ(spooler.Jobs.size(), 3u) << "the jobs went out all the same";

  // The unit records beside the log cannot be written either, and say so too: their writer
  // reports from a thread of its own, so the report is waited for.
  EXPECT_TRUE(channel.RunUntil([&] { return view.Status.Text.find("单元记录无法写入：") != std::string::npos; },
                               std::chrono::seconds(10)))
      << view.Status.Text;

  std::filesystem::remove(folder / "not-a-folder");
  form.Click(btnLPTTest);
  Settle(form);
  ASSERT_TRUE(channel.RunUntil(
      [&] { return !view.Status.Text.starts_with(trouble) && view.Status.Text.find("单元记录") == std::string::npos; },
      std::chrono::seconds(10)))
      << view.Status.Text;
  EXPECT_FALSE(view.Status.Alarm);
  const std::vector<Line> lines = LogLines(folder / "not-a-folder" / "state" / "station.jsonl");
  ASSERT_EQ(lines.size(), 4u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].at("action"), std::to_string(i + 1));
    EXPECT_EQ(lines[i].at("outcome"), "sent");
  }
}

}  // namespace
}  // namespace talven::test
