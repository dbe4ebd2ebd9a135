// talven-cli bringup against the virtual printer behind a private scheduler: a unit that
// passes its plan, one flashed with another version than the plan's, a plan that is
// refused, and a bring-up stopped or killed in the middle, whose unit stays unfinished
// with every step it finished.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <fstream>

#include "tests/firmware/FirmwareFileMaker.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/CupsdTest.h"
#include "tests/vprinter/VprinterHarness.h"

namespace talven::test {
namespace {

struct TRun {
  int Status = -1;
  std::string Out;
  std::string Err;
};

class CliBringUp : public TCupsdTest {
 protected:
  void SetUp() override {
    TCupsdTest::SetUp();
    if (IsSkipped()) return;
    setenv("XDG_STATE_HOME", (folder_.Path() / "state").c_str(), 1);
    ASSERT_TRUE(printer.Start({"--tcp", "firmware=0", "--tcp", "parallel=0", "--restart-time", "300ms"}))
        << printer.Out();
    Cupsd.AddRawQueue("q1-firmware", printer.Port("firmware"));
    Cupsd.AddRawQueue("q2-parallel", printer.Port("parallel"));
    const Bytes firmware = test_files::MakeFirmwareWithVersion(4096, "3.1.4-test");
    std::ofstream(folder_.Path() / "P80-v3.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(firmware.data()), static_cast<std::streamsize>(firmware.size()));
    std::ofstream(folder_.Path() / "receipt.bin", std::ios::binary) << "\x1B@bring-up\n";
  }
  void TearDown() override {
    printer.Stop();
    TCupsdTest::TearDown();
  }
  // A plan beside the files it names.
  std::string Plan(const std::string& version) {
    const std::filesystem::path plan = folder_.Path() / "plan.toml";
    std::ofstream(plan) << "[firmware]\nversion = \"" << version << "\"\nfile = \"P80-v3.bin\"\nqueue = \"q1-firmware\"\n"
                        << "[[print]]\ninterface = \"parallel\"\nfile = \"" << (folder_.Path() / "receipt.bin").string()
                        << "\"\nqueue = \"q2-parallel\"\n"
                        << "[[print]]\ninterface = \"serial\"\nfile = \"" << (folder_.Path() / "receipt.bin").string()
                        << "\"\n[parameters]\ncode_page = \"CP437\"\n[cutter]\ncount = 50\n"
                        << "[verify]\nreadings = true\n[final]\nready = true\n";
    return plan.string();
  }
  std::vector<std::string> BringUp(const std::string& plan) const {
    return {TALVEN_CLI_PATH, "bringup", "--plan", plan, "--port", printer.Link().string(), "--queue", "q1-firmware",
            "--timeout", "30"};
  }
  TRun Run(std::vector<std::string> argv) {
    const std::string out = (folder_.Path() / "out.txt").string();
    const std::string err = (folder_.Path() / "err.txt").string();
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    const int status = RunProgram(argv, out, err);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadWholeFile(out), ReadWholeFile(err)};
  }
  QJsonObject Units(const std::string& serial = "TV8024A00917") {
    const TRun run = Run({TALVEN_CLI_PATH, "unit", serial, "--json"});
    return QJsonDocument::fromJson(QByteArray::fromStdString(run.Out)).object();
  }

  TTempFolder folder_;
  TVprinterRun printer;
};

TEST_F(CliBringUp, AUnitThatPassesItsPlanIsRecordedPassedAndClosed) {
  std::vector<std::string> argv = BringUp(Plan("3.1.4-test"));
  argv.push_back("--json");
  const TRun run = Run(argv);
  ASSERT_EQ(run.Status, 0) << run.Out << run.Err;
  const QJsonObject result = QJsonDocument::fromJson(QByteArray::fromStdString(run.Out)).object();
  EXPECT_EQ(result["verdict"].toString(), "passed");
  EXPECT_EQ(result["serial_number"].toString(), "TV8024A00917");
  const QJsonArray steps = result["steps"].toArray();
  ASSERT_EQ(steps.size(), 6);  // firmware, two prints, parameters, cutter test, final reading
  for (const QJsonValue& step : steps) EXPECT_EQ(step.toObject()["verdict"].toString(), "passed") << step.toObject()["step"].toString().toStdString();
  // The record is the window's: each step under the unit, the readings that verified them.
  const QJsonObject unit = Units()["units"].toArray().at(0).toObject();
  EXPECT_EQ(unit["state"].toString(), "closed");
  EXPECT_EQ(unit["close_reason"].toString(), "run-ended");
  EXPECT_EQ(unit["firmware"].toString(), "3.1.4-test");
  EXPECT_EQ(unit["steps_failed"].toInt(), 0);
  EXPECT_EQ(unit["verdict"].toString(), "passed");
  EXPECT_EQ(unit["verdict_steps"].toArray().size(), 6);
  const TRun listed = Run({TALVEN_CLI_PATH, "units", "--csv"});
  EXPECT_TRUE(Contains(listed.Out, ",closed,run-ended,")) << listed.Out;
  EXPECT_TRUE(Contains(printer.Out(), "vprinter: firmware 3.1.4-test written")) << printer.Out();
}

TEST_F(CliBringUp, AUnitFlashedWithAnotherVersionFailsThatStep) {
  const TRun run = Run(BringUp(Plan("3.2.0")));
  EXPECT_EQ(run.Status, 10) << run.Out << run.Err;
  EXPECT_TRUE(Contains(run.Out, "verdict: failed\n")) << run.Out;
  EXPECT_TRUE(Contains(run.Out, "firmware: failed (firmware 3.1.4-test after the download, not 3.2.0)")) << run.Out;
  EXPECT_TRUE(Contains(run.Out, "print parallel: passed")) << "the other steps went on: " << run.Out;
  // The verdict stays with the unit, as the window's would.
  const QJsonObject unit = Units()["units"].toArray().at(0).toObject();
  EXPECT_EQ(unit["verdict"].toString(), "failed");
  EXPECT_EQ(unit["verdict_steps"].toArray().at(0).toObject()["reason"].toString(),
            "firmware 3.1.4-test after the download, not 3.2.0");
}

// The roll runs out while the print test prints: the reading after the job says so.
TEST_F(CliBringUp, AUnitWhosePaperRunsOutDuringThePrintTestFailsThatStep) {
  const std::filesystem::path plan = folder_.Path() / "paper.toml";
  std::ofstream(plan) << "[[print]]\ninterface = \"parallel\"\nfile = \"" << (folder_.Path() / "receipt.bin").string()
                      << "\"\nqueue = \"q2-parallel\"\n[verify]\nreadings = true\n";
  ASSERT_TRUE(printer.Say("state paper-out after-job", "at the end of the next job")) << printer.Out();
  const TRun run = Run(BringUp(plan.string()));
  EXPECT_EQ(run.Status, 10) << run.Out << run.Err;
  EXPECT_TRUE(Contains(run.Out, "print parallel: failed (not ready after the print test: paper-out)")) << run.Out;
  const QJsonObject unit = Units()["units"].toArray().at(0).toObject();
  EXPECT_EQ(unit["verdict"].toString(), "failed");
}

TEST_F(CliBringUp, ABadPlanIsRefusedBeforeAnythingIsSent) {
  std::ofstream(folder_.Path() / "bad.toml") << "[cutter]\ncount = 60\n";
  const TRun run = Run(BringUp((folder_.Path() / "bad.toml").string()));
  EXPECT_EQ(run.Status, 2) << run.Err;
  EXPECT_TRUE(Contains(run.Err, "bad.toml: line 2: cutter.count: unknown value \"60\"")) << run.Err;
  EXPECT_TRUE(Cupsd.Jobs("q1-firmware").empty());
}

// Stopped with Ctrl-C, and killed outright: the unit stays unfinished, with what it did.
TEST_F(CliBringUp, ABringUpStoppedOrKilledLeavesItsUnitUnfinishedWithItsFinishedSteps) {
  for (const int signal : {SIGINT, SIGKILL}) {
    SCOPED_TRACE(signal);
    TChildProcess bringUp;
    const std::string out = (folder_.Path() / "bringup.out").string();
    std::filesystem::remove(out);
    bringUp.Start(BringUp(Plan("3.1.4-test")), out);
    // Once the firmware step is through, the next step is under way.
    ASSERT_TRUE(Eventually([&] { return Contains(ReadWholeFile(out), "print parallel:"); })) << ReadWholeFile(out);
    bringUp.Signal(signal);
    const int status = bringUp.Wait();
    if (signal == SIGINT) {
      EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 130) << ReadWholeFile(out);
    }
    // The next program to start finds a killed one's unit.
    ASSERT_EQ(Run({TALVEN_CLI_PATH, "status", "--host", "127.0.0.1:1"}).Status, 8);
    const QJsonArray units = Units()["units"].toArray();
    const QJsonObject unit = units.last().toObject();
    EXPECT_EQ(unit["state"].toString(), "unfinished");
    EXPECT_EQ(unit["close_reason"].toString(), signal == SIGINT ? "interrupted" : "abandoned");
    const QJsonArray steps = unit["steps_in_order"].toArray();
    ASSERT_GE(steps.size(), 2);
    EXPECT_EQ(steps[0].toObject()["step"].toString(), "firmware");
    EXPECT_EQ(steps[0].toObject()["outcome"].toString(), "completed");
  }
}

}  // namespace
}  // namespace talven::test
