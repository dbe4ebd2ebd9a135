// The line database on a real PostgreSQL 15 server of the test's own (TPostgresServer),
// through unixODBC and Debian's PostgreSQL driver named in an odbcinst.ini of the
// server's own: talven-cli's db commands and --line questions, units stored verbatim,
// three stations at once, the server crashed and back mid-way, a hung server, a wrong
// password and a missing driver, and the window's unit strip. One server for the whole
// program (ctest runs it as one test), a database of its own for each test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <fstream>
#include <thread>

#include "app/Main.h"
#include "app/headless/HeadlessFormView.h"
#include "line/LineSender.h"
#include "line/OdbcDriver.h"
#include "tests/line/TestStation.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/RecordingSpooler.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TextFile.h"
#include "transport/serial/QueueNotifyChannel.h"

namespace talven::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kLong = 60s;

TPostgresServer* server = nullptr;

class TServerEnvironment final : public testing::Environment {
 public:
  void SetUp() override {
    if (TPostgresServer::MissingReason()) return;
    server = new TPostgresServer;
    server->Start();
    // Every connection of this program and its children finds the driver here.
    setenv("ODBCSYSINI", server->OdbcFolder().c_str(), 1);
  }
  void TearDown() override {
    delete server;
    server = nullptr;
  }
};
const testing::Environment* const kServer = testing::AddGlobalTestEnvironment(new TServerEnvironment);

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct TRun {
  int Status = -1;
  std::string Out, Err;
};

class LineServer : public testing::Test {
 protected:
  void SetUp() override {
    TALVEN_SKIP_WITHOUT_POSTGRES();
    ASSERT_NE(server, nullptr);
    static int databases = 0;
    database_ = "line" + std::to_string(++databases);
    server->CreateDatabase(database_);
    admin_ = server->AdministratorConnection(database_);
    setenv("XDG_STATE_HOME", (folder_ / "state").c_str(), 1);
    unsetenv("TALVEN_LINE_DATABASE");
    fs::create_directories(Station());
  }
  void TearDown() override {
    unsetenv("XDG_STATE_HOME");
    unsetenv("TALVEN_LINE_DATABASE");
    if (server != nullptr) setenv("ODBCSYSINI", server->OdbcFolder().c_str(), 1);
  }
  // The station's folder: its records and settings, as talven-cli finds them.
  fs::path Station() const { return folder_ / "state" / "talven"; }
  void SetStationId(const std::string& id) {
    std::ofstream(Station() / "station.toml", std::ios::trunc) << "[line]\nstation = \"" << id << "\"\n";
  }
  // talven-cli with the line database `connection` ("" for none).
  TRun Cli(std::vector<std::string> args, const std::string& connection) {
    args.insert(args.begin(), TALVEN_CLI_PATH);
    if (connection.empty()) {
      unsetenv("TALVEN_LINE_DATABASE");
    } else {
      setenv("TALVEN_LINE_DATABASE", connection.c_str(), 1);
    }
    const fs::path out = folder_ / "out.txt";
    const fs::path err = folder_ / "err.txt";
    fs::remove(out);
    fs::remove(err);
    const int status = RunProgram(args, out.string(), err.string());
    unsetenv("TALVEN_LINE_DATABASE");
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(out), ReadAll(err)};
  }
  void InitTables() {
    const TRun init = Cli({"db", "init"}, admin_);
    ASSERT_EQ(init.Status, 0) << init.Out << init.Err;
  }
  QJsonObject Json(std::vector<std::string> args, const std::string& connection) {
    args.push_back("--json");
    const TRun run = Cli(args, connection);
    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
    return QJsonDocument::fromJson(QByteArray::fromStdString(run.Out)).object();
  }
  // How many units the line database holds, as another client counts them.
  long Present() { return std::atol(server->Sql(database_, "SELECT count(*) FROM talven.units").c_str()); }
  // "A|30|30|1|30": station, units, distinct units, first and last, per station.
  std::string UnitCounts() {
    return server->Sql(database_,
                       "SELECT station, count(*), count(DISTINCT unit_id), min(unit_id), max(unit_id) "
                       "FROM talven.units GROUP BY station ORDER BY station");
  }
  std::unique_ptr<TLineSender> Sender(const std::string& station, std::chrono::milliseconds bound) {
    const std::string connection = admin_;
    return std::make_unique<TLineSender>(
        TLineSenderSettings{.RecordsFolder = Station(),
                            .Setting = [connection, station] { return TLineSetting{connection, "test", station, ""}; },
                            .Driver = OdbcLineDriver(),
                            .CallBound = bound,
                            .FirstBackOff = 100ms,
                            .LongestBackOff = 500ms,
                            .Look = 50ms},
        nullptr, TLineSender::THealthHandler{});
  }
  static bool WaitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kLong;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  TTempFolder folder_;
  std::string database_, admin_;
};

TEST_F(LineServer, DbInitMakesTheTablesOnceAndAnAccountThatMayNotIsToldPlainly) {
  server->CreateRole("station_" + database_, "st-" + database_ + "-pw");
  const std::string station =
      server->ConnectionString(database_, "station_" + database_, "st-" + database_ + "-pw");
  const TRun refused = Cli({"db", "init"}, station);
  EXPECT_EQ(refused.Status, 12) << refused.Out << refused.Err;
  EXPECT_TRUE(Has(refused.Err, "may not make the tables")) << refused.Err;
  EXPECT_TRUE(Has(refused.Err, "talven-cli db schema")) << refused.Err;

  const TRun made = Cli({"db", "init"}, admin_);
  EXPECT_EQ(made.Status, 0) << made.Err;
  EXPECT_EQ(made.Out, "the line database's tables are made, version 1\n");
  const TRun again = Cli({"db", "init"}, admin_);
  EXPECT_EQ(again.Out, "the line database's tables are of version 1 already\n") << again.Err;

  // The rights the README gives a station's account are all it needs.
  server->Sql(database_, "GRANT USAGE ON SCHEMA talven TO station_" + database_ +
                             "; GRANT SELECT, INSERT ON ALL TABLES IN SCHEMA talven TO station_" + database_);
  SetStationId("L1-S01");
  TTestStation records(Station());
  records.AddUnit("SN-1");
  records.CloseUnit();
  const TRun sent = Cli({"db", "send"}, station);
  EXPECT_EQ(sent.Status, 0) << sent.Out << sent.Err;
  EXPECT_EQ(sent.Out, "1 unit(s) sent to the line database, 0 waiting\n");
  const TRun status = Cli({"db", "status"}, station);
  EXPECT_EQ(status.Status, 0) << status.Err;
  EXPECT_TRUE(Has(status.Out, "Pwd=***;")) << status.Out;
  EXPECT_TRUE(Has(status.Out, "station: L1-S01\n")) << status.Out;
  EXPECT_TRUE(Has(status.Out, "reached; its tables are of version 1")) << status.Out;
  for (const TRun* run : {&refused, &made, &sent, &status}) {
    EXPECT_FALSE(Has(run->Out + run->Err, "-pw")) << "never the password: " << run->Out << run->Err;
  }

  // What db schema prints is the same tables, for an administrator to run by hand.
  const TRun schema = Cli({"db", "schema"}, "");
  ASSERT_EQ(schema.Status, 0);
  server->CreateDatabase(database_ + "b");
  server->Sql(database_ + "b", schema.Out);
  const TRun byHand = Cli({"db", "status"}, server->AdministratorConnection(database_ + "b"));
  EXPECT_EQ(byHand.Status, 0) << byHand.Out << byHand.Err;
}

TEST_F(LineServer, AUnitGoesVerbatimAndTheLineAnswersAsTheStationDoes) {
  InitTables();
  SetStationId("L1-S02");
  const std::string hard = "SN'7\";--\\ 序列号";
  TTestStation records(Station());
  records.AddUnit(hard, 2);
  records.AddUnit("TV8024A00917", 1);
  records.CloseUnit();
  const TRun sent = Cli({"db", "send"}, admin_);
  ASSERT_EQ(sent.Status, 0) << sent.Out << sent.Err;
  EXPECT_EQ(sent.Out, "2 unit(s) sent to the line database, 0 waiting\n");

  // Read back by another client: the text, and the bytes as the printer gave them.
  std::string hex;
  for (const unsigned char c : hard) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0xF];
  }
  EXPECT_EQ(server->Sql(database_, "SELECT serial_number || '|' || encode(serial_raw, 'hex') FROM talven.units "
                                   "WHERE station = 'L1-S02' AND unit_id = 1"),
            hard + "|" + hex + "\n");
  EXPECT_EQ(server->Sql(database_, "SELECT DISTINCT file || '|' || job_name FROM talven.steps"), "票据.bin|并口打印\n");

  // The same questions, the same answers, each unit with its station.
  const QJsonArray here = Json({"units"}, admin_)["units"].toArray();
  const QJsonArray line = Json({"units", "--line"}, admin_)["units"].toArray();
  ASSERT_EQ(here.size(), 2);
  ASSERT_EQ(line.size(), 2);
  for (int i = 0; i < 2; ++i) {
    QJsonObject unit = line[i].toObject();
    EXPECT_EQ(unit.take("station").toString(), "L1-S02");
    EXPECT_EQ(unit, here[i].toObject());
  }
  const QJsonObject recordHere = Json({"unit", hard}, admin_);
  QJsonObject recordLine = Json({"unit", hard, "--line"}, admin_);
  QJsonArray units = recordLine["units"].toArray();
  ASSERT_EQ(units.size(), 1);
  QJsonObject unit = units[0].toObject();
  unit.remove("station");
  EXPECT_EQ(unit, recordHere["units"].toArray()[0].toObject());
  EXPECT_EQ(unit["steps_in_order"].toArray().size(), 2);
  EXPECT_EQ(unit["readings"].toArray().size(), 1);
  EXPECT_EQ(unit["serial_number"].toString().toStdString(), hard);

  const TRun text = Cli({"units", "--line", "--serial", hard}, admin_);
  EXPECT_EQ(text.Out.substr(0, 15 + hard.size()), "unit L1-S02/1: " + hard) << text.Out;
  const TRun none = Cli({"unit", "NO-SUCH", "--line"}, admin_);
  EXPECT_EQ(none.Status, 4);
  EXPECT_TRUE(Has(none.Err, "no unit with serial number \"NO-SUCH\" in the line database")) << none.Err;
}

TEST_F(LineServer, ThreeStationsAtOnceEachUnitThereOnce) {
  InitTables();
  const std::vector<std::string> stations = {"A", "B", "C"};
  std::vector<std::unique_ptr<TChildProcess>> programs;
  setenv("TALVEN_LINE_DATABASE", admin_.c_str(), 1);
  for (const std::string& station : stations) {
    programs.push_back(std::make_unique<TChildProcess>());
    programs.back()->Start({LINE_STATION_PATH, (folder_ / station).string(), station, "40", "5"},
                           (folder_ / (station + ".out")).string());
  }
  unsetenv("TALVEN_LINE_DATABASE");
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const int status = programs[i]->Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadAll(folder_ / (stations[i] + ".out"));
  }
  EXPECT_EQ(UnitCounts(), "A|40|40|1|40\nB|40|40|1|40\nC|40|40|1|40\n");
  EXPECT_EQ(server->Sql(database_, "SELECT count(*) FROM talven.steps"), "360\n");
  EXPECT_EQ(server->Sql(database_, "SELECT count(*) FROM talven.readings"), "120\n");
}

TEST_F(LineServer, AServerCrashedMidWayAndBackGetsEveryUnitOnce) {
  InitTables();
  TTestStation records(Station());
  for (int i = 1; i <= 300; ++i) records.AddUnit("SN-" + std::to_string(i), 3);
  const auto sender = Sender("crash", 3s);
  ASSERT_TRUE(WaitFor([&] { return Present() >= 20; }));
  server->Stop(true);  // a crash, likely in the middle of a unit's transaction
  for (int i = 301; i <= 310; ++i) records.AddUnit("SN-" + std::to_string(i), 3);
  records.CloseUnit();
  ASSERT_TRUE(WaitFor([&] { return sender->Health().Trouble != TLineTrouble::None; }));
  EXPECT_GT(sender->Health().Waiting, 0u);
  server->Start();
  ASSERT_TRUE(WaitFor([&] { return sender->Health().Waiting == 0 && sender->Health().Trouble == TLineTrouble::None; }))
      << sender->Health().Reason;
  EXPECT_EQ(UnitCounts(), "crash|310|310|1|310\n");
  EXPECT_EQ(server->Sql(database_, "SELECT count(*) FROM talven.steps"), "930\n");
}

TEST_F(LineServer, AHungServerHoldsNoActionAndGetsEveryUnitOnceWhenItWakes) {
  InitTables();
  TTestStation records(Station());
  for (int i = 1; i <= 300; ++i) records.AddUnit("SN-" + std::to_string(i), 3);
  const auto sender = Sender("hang", 1s);
  ASSERT_TRUE(WaitFor([&] { return Present() >= 20; }));
  server->Hang();  // every process of it, the sender's connection among them
  // The station's records take what it does while the server hangs.
  for (int i = 301; i <= 310; ++i) records.AddUnit("SN-" + std::to_string(i), 3);
  records.CloseUnit();
  ASSERT_TRUE(WaitFor([&] { return sender->Health().Trouble == TLineTrouble::NoAnswer; }))
      << "the sender's calls end at their bound: " << sender->Health().Reason;
  EXPECT_GT(sender->Health().Waiting, 0u);
  server->Resume();
  ASSERT_TRUE(WaitFor([&] { return sender->Health().Waiting == 0 && sender->Health().Trouble == TLineTrouble::None; }))
      << sender->Health().Reason;
  EXPECT_EQ(UnitCounts(), "hang|310|310|1|310\n");
  EXPECT_EQ(server->Sql(database_, "SELECT count(*) FROM talven.steps"), "930\n");
}

TEST_F(LineServer, AWrongPasswordOrAMissingDriverIsSaidAndTheUnitsWaitUntilMended) {
  InitTables();
  TTestStation records(Station());
  records.AddUnit("SN-1");
  records.AddUnit("SN-2");
  records.CloseUnit();
  const fs::path noDriver = folder_ / "no-driver";
  fs::create_directories(noDriver);
  std::ofstream(noDriver / "odbcinst.ini") << "";
  struct TCase {
    const char* Name;
    std::string Connection;
    std::string OdbcFolder;
    const char* Said;
  };
  const TCase cases[] = {
      {"wrong password", server->ConnectionString(database_, TPostgresServer::Administrator, "not-it"),
       server->OdbcFolder().string(), "password authentication failed"},
      {"missing driver", admin_, noDriver.string(), "PostgreSQL Unicode"},
  };
  for (const TCase& c : cases) {
    setenv("ODBCSYSINI", c.OdbcFolder.c_str(), 1);
    const TRun send = Cli({"db", "send"}, c.Connection);
    EXPECT_EQ(send.Status, 12) << c.Name;
    EXPECT_TRUE(Has(send.Err, "the line database cannot be reached (")) << c.Name << ": " << send.Err;
    EXPECT_TRUE(Has(send.Err, c.Said)) << c.Name << ": " << send.Err;
    EXPECT_TRUE(Has(send.Err, "2 unit(s) wait to be sent to it")) << c.Name << ": " << send.Err;
    EXPECT_FALSE(Has(send.Out + send.Err, server->AdministratorPassword())) << c.Name;
    // Any command of the station says it, from what the records hold.
    const TRun close = Cli({"unit", "close"}, c.Connection);
    EXPECT_EQ(close.Status, 0) << c.Name << ": " << close.Err;
    EXPECT_TRUE(Has(close.Err, "talven-cli: warning: the line database cannot be reached (")) << c.Name << ": "
                                                                                             << close.Err;
    EXPECT_EQ(Json({"units"}, c.Connection)["units"].toArray().size(), 2) << "kept at the station";
  }
  setenv("ODBCSYSINI", server->OdbcFolder().c_str(), 1);
  const TRun mended = Cli({"db", "send"}, admin_);
  EXPECT_EQ(mended.Status, 0) << mended.Err;
  EXPECT_EQ(mended.Out, "2 unit(s) sent to the line database, 0 waiting\n");
  const TRun quiet = Cli({"unit", "close"}, admin_);
  EXPECT_FALSE(Has(quiet.Err, "line database")) << quiet.Err;
}

TEST_F(LineServer, TheWindowsUnitStripSaysWhatWaitsAndAMendedSettingCountsAtOnce) {
  InitTables();
  TTestStation records(Station());
  records.AddUnit("SN-1");
  records.AddUnit("SN-2");
  records.CloseUnit();
  const fs::path settings = Station() / "station.toml";
  const auto write = [&](const std::string& password) {
    std::ofstream(settings, std::ios::trunc)
        << "[line]\ndatabase = \"" << server->ConnectionString(database_, TPostgresServer::Administrator, password)
        << "\"\nstation = \"window\"\n";
    ::chmod(settings.c_str(), 0600);
  };
  write("not-it");
  THeadlessFormView view;
  TRecordingSpooler spooler;
  TQueueNotifyChannel channel;
  TForm1 form(view, spooler, channel,
              {.ProgramDirectory = folder_.Path(), .ListSerialPorts = [](std::vector<TSerialPortName>&) {},
               .ApplicationTitle = "talven", .StationLogFolder = Station(), .StationFolder = Station(),
               .Following = {}, .ReadingTimes = {}});
  form.FormCreate();
  const std::string waiting = "线体数据库不可达：2 台待上传（登录被拒绝）";
  ASSERT_TRUE(channel.RunUntil([&] { return Has(view.Unit.Text, waiting); }, kLong)) << view.Unit.Text;
  EXPECT_TRUE(view.Unit.Alarm);
  EXPECT_EQ(view.Unit.Text, "未识别打印机：请读取状态　" + waiting);
  write(server->AdministratorPassword());
  ASSERT_TRUE(channel.RunUntil([&] { return !Has(view.Unit.Text, "线体数据库"); }, kLong)) << view.Unit.Text;
  EXPECT_FALSE(view.Unit.Alarm);
  EXPECT_TRUE(WaitFor([&] { return UnitCounts() == "window|2|2|1|2\n"; })) << UnitCounts();
}

}  // namespace
}  // namespace talven::test
