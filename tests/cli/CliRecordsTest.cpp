// The station's unit records, written by talven-cli runs one after another against the
// virtual printer behind a private scheduler: a reading on the identity path opens the
// unit the printer names, what the station then does belongs to it, confirmed where the
// unit was read on the step's own path; a reading elsewhere opens nothing; a program
// killed with its unit open leaves it to the next start, which closes it unfinished; two
// users of the station's group write the same records.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <fstream>
#include <optional>

#include "records/Sqlite.h"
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

class CliRecords : public TCupsdTest {
 protected:
  void SetUp() override {
    TCupsdTest::SetUp();
    if (IsSkipped()) return;
    setenv("XDG_STATE_HOME", (folder_.Path() / "state").c_str(), 1);
  }
  void TearDown() override {
    printer.Stop();
    TCupsdTest::TearDown();
  }
  void StartPrinter(std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), {"--tcp", "firmware=0", "--tcp", "parallel=0"});
    ASSERT_TRUE(printer.Start(extra)) << printer.Out();
    Cupsd.AddRawQueue("q1-firmware", printer.Port("firmware"));
    Cupsd.AddRawQueue("q2-parallel", printer.Port("parallel"));
    Cupsd.AddRawQueue("q4-network", printer.NetworkPort());
  }
  std::filesystem::path Records() const { return folder_.Path() / "state" / "talven"; }
  std::filesystem::path File(const std::string& name) {
    const std::filesystem::path path = folder_.Path() / name;
    std::ofstream(path, std::ios::binary) << "\x1B@receipt\n";
    return path;
  }
  TRun Command(std::vector<std::string> args, std::vector<std::string> prefix = {}) {
    args.insert(args.begin(), TALVEN_CLI_PATH);
    args.insert(args.begin(), prefix.begin(), prefix.end());
    const std::string out = (folder_.Path() / "out.txt").string();
    const std::string err = (folder_.Path() / "err.txt").string();
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    const int status = RunProgram(args, out, err);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadWholeFile(out), ReadWholeFile(err)};
  }
  QJsonObject Json(std::vector<std::string> args) {
    args.push_back("--json");
    const TRun run = Command(args);
    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
    return QJsonDocument::fromJson(QByteArray::fromStdString(run.Out)).object();
  }
  // The units of the records, oldest first.
  QJsonArray Units() { return Json({"units"})["units"].toArray(); }

  TTempFolder folder_;
  TVprinterRun printer;
};

TEST_F(CliRecords, TheUnitReadOnThePortHoldsWhatTheStationDidAndAReadingElsewhereOpensNothing) {
  StartPrinter();
  const std::string link = printer.Link().string();
  ASSERT_EQ(Command({"status", "--port", link}).Status, 0);
  ASSERT_EQ(Command({"print", "--queue", "q2-parallel", "--job-name", "中文任务", File("票据 一.bin").string()}).Status, 0);
  ASSERT_EQ(Command({"serial", "--port", link, File("票据 二.bin").string()}).Status, 0);
  // Through the network queue: not the identity path, but the same printer.
  ASSERT_EQ(Command({"status", "--queue", "q4-network"}).Status, 0);
  ASSERT_EQ(Units().size(), 1);

  const QJsonObject record = Json({"unit", "TV8024A00917"});
  const QJsonArray units = record["units"].toArray();
  ASSERT_EQ(units.size(), 1);
  const QJsonObject unit = units[0].toObject();
  EXPECT_EQ(unit["state"].toString(), "open");
  EXPECT_EQ(unit["model"].toString(), "TV-80");
  EXPECT_EQ(unit["firmware"].toString(), "2.06.1");
  const QJsonArray steps = unit["steps_in_order"].toArray();
  ASSERT_EQ(steps.size(), 2);
  EXPECT_EQ(steps[0].toObject()["interface"].toString(), "parallel");
  EXPECT_EQ(steps[0].toObject()["job_name"].toString(), "中文任务");
  EXPECT_EQ(steps[0].toObject()["file"].toString(), "票据 一.bin");
  EXPECT_FALSE(steps[0].toObject()["confirmed"].toBool()) << "no reading can come through a parallel queue";
  EXPECT_EQ(steps[1].toObject()["interface"].toString(), "serial");
  EXPECT_EQ(steps[1].toObject()["file"].toString(), "票据 二.bin");
  EXPECT_TRUE(steps[1].toObject()["confirmed"].toBool()) << "read on that port under its serial number";
  EXPECT_EQ(unit["readings"].toArray().size(), 2);

  // The station log's job lines name the unit.
  const std::string log = ReadWholeFile(Records() / "station.jsonl");
  EXPECT_TRUE(Contains(log, "\"file\":\"票据 一.bin\",\"unit\":1,\"serial_number\":\"TV8024A00917\"")) << log;

  // Another unit on the same cable: the reading that names it closes this one and opens it.
  ASSERT_TRUE(printer.Say("identity serial-number SN'7\";--\\", "serial number SN'7\";--\\")) << printer.Out();
  ASSERT_EQ(Command({"status", "--port", link}).Status, 0);
  const QJsonArray after = Units();
  ASSERT_EQ(after.size(), 2);
  EXPECT_EQ(after[0].toObject()["state"].toString(), "closed");
  EXPECT_EQ(after[0].toObject()["close_reason"].toString(), "next-unit");
  EXPECT_EQ(after[1].toObject()["serial_number"].toString().toStdString(), "SN'7\";--\\");
  EXPECT_EQ(Json({"unit", "SN'7\";--\\"})["units"].toArray().size(), 1);
  const TRun csv = Command({"units", "--csv"});
  EXPECT_TRUE(Contains(csv.Out, ",\"SN'7\"\";--\\\",")) << csv.Out;

  // Closed by the operator: the next action goes to a record of unidentified actions.
  ASSERT_EQ(Command({"unit", "close"}).Status, 0);
  ASSERT_EQ(Command({"print", "--queue", "q2-parallel", File("票据 三.bin").string()}).Status, 0);
  const QJsonArray last = Units();
  ASSERT_EQ(last.size(), 3);
  EXPECT_FALSE(last[2].toObject()["identified"].toBool());
  EXPECT_EQ(last[2].toObject()["steps"].toInt(), 1);
}

// The station says where its identity path is: then a serial port identifies nothing,
// and the printer behind the named queue does.
TEST_F(CliRecords, TheStationsIdentityPathIsWhereItsSettingSaysAndABadSettingIsRefused) {
  StartPrinter();
  std::filesystem::create_directories(Records());
  std::ofstream(Records() / "station.toml") << "[identity]\nqueue = \"q4-network\"\n";
  ASSERT_EQ(Command({"status", "--port", printer.Link().string()}).Status, 0);
  EXPECT_EQ(Units().size(), 0) << "not the identity path";
  ASSERT_EQ(Command({"status", "--queue", "q4-network"}).Status, 0);
  ASSERT_EQ(Units().size(), 1);

  std::ofstream(Records() / "station.toml") << "[identity]\nqueue = \"q4-network\"\nport = \n";
  const TRun bad = Command({"status", "--queue", "q4-network"});
  EXPECT_TRUE(Contains(bad.Err, "station.toml: line 3")) << bad.Err;
}

TEST_F(CliRecords, AProgramKilledWithItsUnitOpenLeavesItToTheNextStartWhichClosesItUnfinished) {
  TChildProcess owner;
  const std::string out = (folder_.Path() / "owner.out").string();
  owner.Start({RECORDS_OWNER_PATH, Records().string(), "SN-KILLED"}, out);
  ASSERT_TRUE(Eventually([&] { return Contains(ReadWholeFile(out), "ready"); })) << ReadWholeFile(out);
  // Alive: a program starting now leaves its unit alone.
  ASSERT_EQ(Command({"status", "--host", "127.0.0.1:1"}).Status, 8);
  EXPECT_EQ(Units()[0].toObject()["state"].toString(), "open");
  owner.Signal(SIGKILL);
  owner.Wait();
  ASSERT_EQ(Command({"status", "--host", "127.0.0.1:1"}).Status, 8);
  const QJsonArray units = Units();
  ASSERT_EQ(units.size(), 1) << "nothing opened in its place";
  EXPECT_EQ(units[0].toObject()["state"].toString(), "unfinished");
  EXPECT_EQ(units[0].toObject()["close_reason"].toString(), "abandoned");
  EXPECT_EQ(units[0].toObject()["steps"].toInt(), 1) << "with the step it finished";
}

// Operators are separate accounts of one group: the records' folder is the group's
// (2775), the database and its write-ahead files are made group-writable, and a second
// account adds to what the first wrote.
TEST_F(CliRecords, TwoUsersOfTheStationsGroupWriteTheSameRecords) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as two users needs root";
  if (!std::filesystem::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
  StartPrinter();
  const gid_t group = 61700;
  std::filesystem::create_directories(Records());
  for (const std::filesystem::path& dir : {folder_.Path(), folder_.Path() / "state"}) ::chmod(dir.c_str(), 0755);
  ASSERT_EQ(::chown(Records().c_str(), 0, group), 0);
  ASSERT_EQ(::chmod(Records().c_str(), 02775), 0);
  const std::string host = "127.0.0.1:" + std::to_string(printer.NetworkPort());
  for (const uid_t user : {61701u, 61702u}) {
    SCOPED_TRACE(user);
    const TRun run = Command({"status", "--host", host},
                             {"/usr/bin/setpriv", "--reuid=" + std::to_string(user),
                              "--regid=" + std::to_string(group), "--clear-groups", "--"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err.find("cannot be written"), std::string::npos) << run.Err;
  }
  struct stat file {};
  ASSERT_EQ(::stat((Records() / "records.sqlite").c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0664u);
  EXPECT_EQ(file.st_gid, group) << "the folder's group, which it passes on";
  EXPECT_EQ(file.st_uid, 61701u);
  // A reading over TCP opens no unit, but is kept: one from each account.
  TSqliteConnection db(Records() / "records.sqlite", std::chrono::seconds(2), true);
  TStatement readings = db.Prepare("SELECT operator FROM readings ORDER BY id");
  std::vector<std::string> operators;
  while (readings.Step()) operators.push_back(readings.Text(0));
  EXPECT_EQ(operators, (std::vector<std::string>{"61701", "61702"}));
}

}  // namespace
}  // namespace talven::test
