// Clicks on the real window that end as raw jobs: a private scheduler with four raw
// queues feeds the virtual printer's receiver, and each test checks the exact bytes that
// arrive, on which queue, under which job name.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCheckBox>
#include <QLineEdit>
#include <fstream>
#include <map>

#include "common/Sha256.h"
#include "tests/app/TestFiles.h"
#include "tests/support/FlatJson.h"
#include "tests/app/WindowHarness.h"
#include "tests/support/CupsdTest.h"
#include "tests/support/DecodedJob.h"
#include "transport/spooler/CupsSpooler.h"

namespace talven::test {
namespace {

using enum TControlId;
using Bytes = std::vector<std::uint8_t>;

const Bytes kDrawerKick{0x1B, 0x70, 0x00, 0x80, 0x80};

// Queue names sort so that the start-up selections land on firmware, parallel, USB and
// network in that order.
class SpoolerEndToEnd : public TCupsdTest {
 protected:
  void SetUp() override {
    TCupsdTest::SetUp();
    if (IsSkipped()) return;
    firmwarePort = AddQueue("q1-firmware");
    parallelPort = AddQueue("q2-parallel");
    usbPort = AddQueue("q3-usb");
    networkPort = AddQueue("q4-network");
    WriteFile(folder / "receipt.bin", receipt);
    WriteFile(folder / "sub/black.rtt", black);
    spooler = std::make_unique<TCupsSpooler>();
    window = std::make_unique<TWindowHarness>(*spooler, folder.Path());
  }
  void TearDown() override {
    window.reset();
    TCupsdTest::TearDown();
  }

  // Waits for `count` jobs in all and returns those that came through `port`.
  std::vector<Bytes> JobsOn(std::uint16_t port, std::size_t count) {
    EXPECT_TRUE(Receiver.WaitForJobs(count, std::chrono::seconds(20))) << "jobs expected: " << count;
    std::vector<Bytes> jobs;
    for (const TReceivedJob& job : Receiver.Jobs()) {
      if (job.port == port) jobs.push_back(job.bytes);
    }
    return jobs;
  }
  std::vector<std::string> NamesOn(const std::string& queue, std::size_t count) {
    EXPECT_TRUE(Cupsd.WaitUntilJobsDone(queue, count, std::chrono::seconds(20)));
    return Cupsd.JobNames(queue);
  }

  TTempFolder folder;
  const Bytes receipt = Concat(RandomBytes(3000, 3), {0x0D, 0x0A});
  const Bytes black{0x1D, 0x76, 0x30, 0x00, 0x01, 0x00, 0x01, 0x00, 0xFF};
  std::uint16_t firmwarePort = 0, parallelPort = 0, usbPort = 0, networkPort = 0;
  std::unique_ptr<TCupsSpooler> spooler;
  std::unique_ptr<TWindowHarness> window;
};

TEST_F(SpoolerEndToEnd, EachPrintTestSendsFileAndDrawerKickOnItsOwnQueue) {
  struct TCase {
    TControlId Button;
    std::uint16_t* Port;
    const char* Queue;
    const char* JobName;
    const Bytes* File;
  };
  const TCase cases[] = {
      {btnLPTTest, &parallelPort, "q2-parallel", "并口打印", &receipt},
      {btnUSBTest, &usbPort, "q3-usb", "USB打印", &receipt},
      {btnETHTest, &networkPort, "q4-network", "网口打印", &receipt},
      {btnBlackBlock_Test, &firmwarePort, "q1-firmware", "黑块测试", &black},
  };
  std::size_t total = 0;
  for (const TCase& c : cases) {
    window->Click(c.Button);
    ++total;
    const std::vector<Bytes> jobs = JobsOn(*c.Port, total);
    ASSERT_EQ(jobs.size(), 1u) << c.JobName;
    EXPECT_EQ(jobs[0], Concat(*c.File, kDrawerKick)) << c.JobName;
    EXPECT_EQ(NamesOn(c.Queue, 1), std::vector<std::string>{c.JobName});
  }
  ASSERT_TRUE(window->Settle());
  EXPECT_TRUE(window->boxes.Seen.empty());
}

TEST_F(SpoolerEndToEnd, EmptyTestFileSendsOnlyTheDrawerKickAndEachClickReloads) {
  WriteFile(folder / "receipt.bin", {});
  window->Click(btnLPTTest);
  WriteFile(folder / "receipt.bin", {0x31, 0x32});
  window->Click(btnLPTTest);
  const std::vector<Bytes> jobs = JobsOn(parallelPort, 2);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0], kDrawerKick);
  EXPECT_EQ(jobs[1], Concat({0x31, 0x32}, kDrawerKick));
}

TEST_F(SpoolerEndToEnd, FirmwareIsValidatedFramedAndDownloaded) {
  // Not a multiple of four: the last three bytes lie outside the word sum.
  const Bytes firmware = ValidFirmware(1'000'003);
  WriteFile(folder / "fw/firmware.bin", firmware);
  window->boxes.Files = {(folder / "fw/firmware.bin").string()};
  window->Click(btnChoseFW);
  EXPECT_EQ(window->view.Text(edtFirmwareFile), (folder / "fw/firmware.bin").string());
  window->Click(btnUpdateFW);
  const std::vector<Bytes> jobs = JobsOn(firmwarePort, 1);
  ASSERT_EQ(jobs.size(), 1u);
  ASSERT_EQ(jobs[0].size(), firmware.size() + 6);
  EXPECT_EQ(Bytes(jobs[0].begin(), jobs[0].begin() + 6), (Bytes{0x1F, 0x75, 0x00, 0x0F, 0x42, 0x43}));
  EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), jobs[0].begin() + 6));
  EXPECT_EQ(Decoded(jobs[0]), std::vector<std::string>{"firmware download: 1000003 bytes, valid"});
  EXPECT_EQ(NamesOn("q1-firmware", 1), std::vector<std::string>{"更新程序"});
  ASSERT_EQ(window->boxes.FileFilters.size(), 1u);
  EXPECT_EQ(window->boxes.FileFilters[0], "Firmware(.bin) (*.bin)");
  EXPECT_TRUE(window->boxes.Seen.empty());
}

TEST_F(SpoolerEndToEnd, InvalidFirmwareIsRefusedAndNothingIsSent) {
  Bytes firmware = ValidFirmware(4096);
  firmware[100] ^= 0x08;
  WriteFile(folder / "bad.bin", firmware);
  window->boxes.Files = {(folder / "bad.bin").string()};
  window->Click(btnChoseFW);
  window->Click(btnUpdateFW);
  ASSERT_EQ(window->boxes.Seen.size(), 2u);
  EXPECT_EQ(window->boxes.Seen[0].Text, "Invalid Firmware");
  EXPECT_EQ(window->boxes.Seen[0].Caption, "Error");
  EXPECT_EQ(window->view.Text(edtFirmwareFile), "");
  EXPECT_EQ(window->boxes.Seen[1].Text, "Need Firmware");
  TWindowHarness::RunFor(std::chrono::milliseconds(300));
  EXPECT_TRUE(Receiver.Jobs().empty());
}

TEST_F(SpoolerEndToEnd, FactoryParametersGoOutAsThreeJobsInOrder) {
  window->Click(btnSBaseSet);
  // One changed control: the cutter is not fitted, paper-out reprint on.
  qobject_cast<QCheckBox*>(window->view.Widget(chkCutter))->setChecked(false);
  qobject_cast<QCheckBox*>(window->view.Widget(chkReprint))->setChecked(true);
  window->Select(cbbCodePage, "Cp874");
  window->Click(btnSBaseSet);
  const std::vector<Bytes> jobs = JobsOn(firmwarePort, 6);
  ASSERT_EQ(jobs.size(), 6u);
  EXPECT_EQ(jobs[0], (Bytes{0x1F, 0x73, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00}));
  EXPECT_EQ(jobs[1], (Bytes{0x1F, 0x72, 0x00}));
  EXPECT_EQ(jobs[2], (Bytes{0x1F, 0x74, 0x00}));
  EXPECT_EQ(jobs[3], (Bytes{0x1F, 0x73, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2F, 0x00, 0x00}));
  EXPECT_EQ(jobs[4], (Bytes{0x1F, 0x72, 0x01}));
  EXPECT_EQ(Decoded(jobs[3]), std::vector<std::string>{
                                  "parameters: baud 19200, cutter not fitted, buzzer fitted, drawer fitted, "
                                  "48 characters per line, density normal, code page Cp874, parity NONE, font A"});
  EXPECT_EQ(Decoded(jobs[4]), std::vector<std::string>{"reprint after paper out: on"});
  EXPECT_EQ(NamesOn("q1-firmware", 6),
            (std::vector<std::string>{"Base Parameter", "PNPA", "BAP", "Base Parameter", "PNPA", "BAP"}));
}

TEST_F(SpoolerEndToEnd, CountedCutterTestSendsFourBytesPerCount) {
  window->Select(cbbCutterTimes, "500");
  window->Click(btnTest_Cutter);
  const std::vector<Bytes> jobs = JobsOn(firmwarePort, 1);
  ASSERT_EQ(jobs.size(), 1u);
  ASSERT_EQ(jobs[0].size(), 2000u);
  for (std::size_t i = 0; i < jobs[0].size(); ++i) ASSERT_EQ(jobs[0][i], i % 2 == 0 ? 0x1D : 0x56) << i;
  EXPECT_EQ(NamesOn("q1-firmware", 1), std::vector<std::string>{"Cutter Test"});
}

TEST_F(SpoolerEndToEnd, ContinuousCutterCutsAtOnceThenEveryTickUntilClickedAgain) {
  window->Click(btnCutter_Continuous);
  EXPECT_TRUE(window->view.TimerRunning(TTimerId::tmrCutter));
  // The first job at once, then at least one tick's job.
  ASSERT_TRUE(TWindowHarness::RunUntil([&] { return Receiver.Jobs().size() >= 2; }, std::chrono::seconds(15)));
  window->Click(btnCutter_Continuous);
  EXPECT_FALSE(window->view.TimerRunning(TTimerId::tmrCutter));
  // Every job the window made is with the scheduler once the worker is idle.
  ASSERT_TRUE(window->Settle());
  const std::size_t sent = Cupsd.Jobs("q1-firmware").size();
  ASSERT_TRUE(Cupsd.WaitUntilJobsDone("q1-firmware", sent, std::chrono::seconds(20)));
  ASSERT_TRUE(Receiver.WaitForJobs(sent, std::chrono::seconds(20)));
  TWindowHarness::RunFor(std::chrono::milliseconds(2000));
  EXPECT_EQ(Cupsd.Jobs("q1-firmware").size(), sent) << "no cut after the stopping click";
  const std::vector<Bytes> jobs = JobsOn(firmwarePort, sent);
  EXPECT_EQ(jobs.size(), sent);
  for (const Bytes& job : jobs) EXPECT_EQ(job, (Bytes{0x1B, 0x69}));
  for (const std::string& name : Cupsd.JobNames("q1-firmware")) EXPECT_EQ(name, "Cutter_Continuous");
}

TEST_F(SpoolerEndToEnd, RestartAsksFirstAndSendsOnlyOnOk) {
  window->boxes.Answers = {QMessageBox::Cancel, QMessageBox::Ok};
  window->Click(btnReset);
  window->Click(btnReset);
  ASSERT_TRUE(window->Settle());
  ASSERT_EQ(Cupsd.Jobs("q1-firmware").size(), 1u) << "Cancel sends nothing";
  const std::vector<Bytes> jobs = JobsOn(firmwarePort, 1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0], (Bytes{0x1F, 0x72}));
  EXPECT_EQ(NamesOn("q1-firmware", 1), std::vector<std::string>{"Reset_Printer"});
}

TEST_F(SpoolerEndToEnd, QueueRemovedAfterStartUpCannotBeOpened) {
  Cupsd.RemoveQueue("q2-parallel");
  window->Click(btnLPTTest);
  ASSERT_TRUE(window->Settle());
  ASSERT_EQ(window->boxes.Seen.size(), 1u);
  EXPECT_EQ(window->boxes.Seen[0].Text, "打开打印机失败！");
  // The other queues still work.
  window->Click(btnUSBTest);
  EXPECT_EQ(JobsOn(usbPort, 1).size(), 1u);
}

TEST_F(SpoolerEndToEnd, StoppedSpoolerFailsQuietlyAndTheWindowStaysUsable) {
  Cupsd.Stop();
  window->Click(btnSBaseSet);         // silent, as every job through the firmware queue
  window->Click(btnLPTTest);          // reports the queue that cannot be opened
  ASSERT_TRUE(window->Settle());
  ASSERT_EQ(window->boxes.Seen.size(), 1u);
  EXPECT_EQ(window->boxes.Seen[0].Text, "打开打印机失败！");
  Cupsd.Start();
  window->Click(btnLPTTest);
  EXPECT_EQ(JobsOn(parallelPort, 1).size(), 1u);
}

TEST_F(SpoolerEndToEnd, HungSpoolerLetsEveryClickReturn) {
  Cupsd.Pause();
  window->Click(btnReset);
  window->Click(btnLPTTest);
  EXPECT_GE(window->form.Jobs().Waiting(), 1u) << "the clicks returned with their jobs still waiting";
  // The jobs end by the connection time-out, not the minutes a default client would wait.
  ASSERT_TRUE(window->Settle(std::chrono::seconds(60)));
  Cupsd.Resume();
  ASSERT_GE(window->boxes.Seen.size(), 2u);
  EXPECT_EQ(window->boxes.Seen.back().Text, "打开打印机失败！");
  window->Click(btnETHTest);
  EXPECT_GE(JobsOn(networkPort, 1).size(), 1u);
}

TEST_F(SpoolerEndToEnd, PrinterSwitchedOffAbortsTheJobButNotTheTool) {
  Receiver.Stop();
  window->Click(btnLPTTest);
  ASSERT_TRUE(window->Settle());
  ASSERT_TRUE(Cupsd.WaitUntilJobsDone("q2-parallel", 1, std::chrono::seconds(30)));
  EXPECT_EQ(Cupsd.JobStates("q2-parallel"), std::vector<TJobState>{TJobState::Aborted});
  EXPECT_TRUE(window->boxes.Seen.empty());
}

// Each job is followed on the scheduler to its end: the status line says it, and the
// station log gets a second line for it.
TEST_F(SpoolerEndToEnd, AJobThatArrivesWholeEndsCompletedAndOneThatCannotReachThePrinterAborted) {
  window->Click(btnLPTTest);
  ASSERT_TRUE(TWindowHarness::RunUntil([&] { return window->Status().find("已完成") != std::string::npos; },
                                       std::chrono::seconds(30)))
      << window->Status();
  const int jobId = Cupsd.Jobs("q2-parallel").at(0).Id;
  EXPECT_EQ(window->Status(), "并口打印：已完成，3007 字节到 q2-parallel，任务 " + std::to_string(jobId));
  EXPECT_FALSE(window->StatusIsRed());
  EXPECT_EQ(JobsOn(parallelPort, 1).size(), 1u);

  Receiver.Stop();  // the printer is switched off
  window->Click(btnUSBTest);
  ASSERT_TRUE(TWindowHarness::RunUntil([&] { return window->StatusIsRed(); }, std::chrono::seconds(60)))
      << window->Status();
  const TJobState state = Cupsd.JobStates("q3-usb").at(0);
  const int usbJob = Cupsd.Jobs("q3-usb").at(0).Id;
  EXPECT_EQ(window->Status(), (state == TJobState::Aborted ? "USB打印：任务被中止（q3-usb，任务 "
                                                             : "USB打印：打印队列已停止（q3-usb，任务 ") +
                                  std::to_string(usbJob) + "）");

  ASSERT_TRUE(window->form.StationLog().WaitUntilWritten(std::chrono::seconds(10)));
  std::vector<std::map<std::string, std::string>> lines;
  std::ifstream log(folder / "state" / "station.jsonl");
  for (std::string text; std::getline(log, text);) lines.push_back(ParseFlatObject(text).value());
  ASSERT_EQ(lines.size(), 4u);
  const std::pair<const char*, const char*> expected[] = {
      {"q2-parallel", "sent"}, {"q2-parallel", "completed"}, {"q3-usb", "sent"}, {"q3-usb", "aborted"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[i].at("queue"), expected[i].first);
    if (i < 3) {
      EXPECT_EQ(lines[i].at("outcome"), expected[i].second);
    }
    EXPECT_EQ(lines[i].at("job_id"), std::to_string(i < 2 ? jobId : usbJob));
    EXPECT_EQ(lines[i].at("sha256"), Sha256Hex(receipt));
  }
  EXPECT_TRUE(lines[3].at("outcome") == "aborted" || lines[3].at("outcome") == "stopped") << lines[3].at("outcome");
}

TEST_F(SpoolerEndToEnd, AHungSchedulerLeavesTheJobWaitingAndTheWindowAnswering) {
  // A short follow limit, so that giving up can be seen.
  window.reset();
  window = std::make_unique<TWindowHarness>(*spooler, folder.Path(), nullptr,
                                            TJobFollowing{std::chrono::seconds(3), std::chrono::milliseconds(200)});
  Receiver.Stop();  // the job stays with the scheduler for a few seconds
  window->Click(btnLPTTest);
  ASSERT_TRUE(TWindowHarness::RunUntil([&] { return window->Status().find("等待打印机") != std::string::npos; },
                                       std::chrono::seconds(30)))
      << window->Status();
  Cupsd.Pause();
  // The window still takes a click and shows its box while the scheduler hangs.
  window->boxes.Answers = {QMessageBox::Cancel};
  window->Click(btnReset);
  EXPECT_EQ(window->boxes.Seen.size(), 1u);
  ASSERT_TRUE(TWindowHarness::RunUntil([&] { return window->Status().find("不再跟踪") != std::string::npos; },
                                       std::chrono::seconds(60)))
      << window->Status();
  EXPECT_TRUE(window->Status().starts_with("并口打印：仍在等待打印机（q2-parallel，任务 ")) << window->Status();
  EXPECT_FALSE(window->StatusIsRed());
  Cupsd.Resume();
}

}  // namespace
}  // namespace talven::test
