// The Windows build and the line database under Wine, whose odbc32 forwards to this
// machine's unixODBC: the same PostgreSQL server of the test's own, the driver found
// through the server's odbcinst.ini (ODBCSYSINI reaches Wine's Unix side). The probe
// stores and reads back a hard text through the wide functions; talven-cli.exe sends the
// station's units (its records in the prefix's %LOCALAPPDATA%\Talven) and reads them
// back with --line as the Linux command does. Each part skips while its program is not
// in the Windows build.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <fstream>

#include "tests/line/TestStation.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TextFile.h"
#include "tests/wine/WineSuiteEnvironment.h"

namespace talven::test {
namespace {

namespace fs = std::filesystem;

struct TRun {
  int Status = -1;
  std::string Out, Err;
};

fs::path Probe() { return TWineSuite::WindowsBuild() / "tests" / "line" / "line_odbc_probe.exe"; }
fs::path WindowsCli() { return TWineSuite::WindowsBuild() / "bin" / "talven-cli.exe"; }

class WineLine : public testing::Test {
 protected:
  void SetUp() override {
    TALVEN_SKIP_WITHOUT_WINE();
    TALVEN_SKIP_WITHOUT_POSTGRES();
    server_.Start();
    server_.CreateDatabase("line");
  }
  std::vector<std::string> Environment(const std::string& connection) const {
    return {"ODBCSYSINI=" + server_.OdbcFolder().string(), "TALVEN_LINE_DATABASE=" + connection};
  }
  TRun Windows(std::vector<std::string> args, const std::string& connection) {
    const fs::path out = folder_ / "out.txt";
    const fs::path err = folder_ / "err.txt";
    fs::remove(out);
    fs::remove(err);
    const int status = SharedWineSuite()->RunWine(args, out.string(), err.string(), Environment(connection));
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(out), ReadAll(err)};
  }
  TRun Linux(std::vector<std::string> args, const std::string& connection) {
    std::vector<std::string> argv{"/usr/bin/env"};
    for (const std::string& variable : Environment(connection)) argv.push_back(variable);
    argv.push_back("XDG_STATE_HOME=" + (folder_ / "state").string());
    argv.push_back(TALVEN_CLI_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    const fs::path out = folder_ / "out.txt";
    const fs::path err = folder_ / "err.txt";
    fs::remove(out);
    fs::remove(err);
    const int status = RunProgram(argv, out.string(), err.string());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(out), ReadAll(err)};
  }
  // The Windows program's records: %LOCALAPPDATA%\Talven in the prefix.
  static fs::path WindowsStation() {
    std::error_code ec;
    for (const auto& user : fs::directory_iterator(SharedWineSuite()->WineDirectory() / "prefix/drive_c/users", ec)) {
      if (fs::exists(user.path() / "AppData/Local", ec) && user.path().filename() != "Public") {
        return user.path() / "AppData/Local/Talven";
      }
    }
    return {};
  }

  TPostgresServer server_;
  TTempFolder folder_;
};

TEST_F(WineLine, TheWideFunctionsStoreAndReadAHardTextVerbatim) {
  std::error_code ec;
  if (!fs::exists(Probe(), ec)) GTEST_SKIP() << Probe().string() << " is missing: build the Windows build's tests";
  const std::string hard = "SN'7\";--\\ 序列号";
  const TRun probe = Windows({Probe().string()}, server_.AdministratorConnection("line"));
  EXPECT_EQ(probe.Status, 0) << probe.Out << probe.Err;
  // A Windows program's standard output in text mode: its lines end in CR LF.
  EXPECT_EQ(probe.Out, "connected\r\ntables 1\r\nstored\r\nread " + Hex(hard) + "\r\n");
  EXPECT_EQ(server_.Sql("line", "SELECT serial_number || '|' || operator FROM talven.units"), hard + "|操作员\n");

  // A driver the machine does not have: said, as the station says it.
  const fs::path empty = folder_ / "no-driver";
  fs::create_directories(empty);
  std::ofstream(empty / "odbcinst.ini") << "";
  const fs::path out = folder_ / "missing.txt";
  SharedWineSuite()->RunWine({Probe().string()}, out.string(), {},
                             {"ODBCSYSINI=" + empty.string(),
                              "TALVEN_LINE_DATABASE=" + server_.AdministratorConnection("line")});
  EXPECT_EQ(ReadAll(out).rfind("error 2 SQLDriverConnectW:", 0), 0u) << ReadAll(out);
}

TEST_F(WineLine, TalvenCliExeSendsTheStationsUnitsAndReadsThemBackAsTheLinuxCommandDoes) {
  std::error_code ec;
  if (!fs::exists(WindowsCli(), ec)) GTEST_SKIP() << WindowsCli().string() << " is missing: build the Windows build";
  const std::string admin = server_.AdministratorConnection("line");
  ASSERT_EQ(Windows({WindowsCli().string(), "db", "init"}, admin).Status, 0);
  const fs::path station = WindowsStation();
  ASSERT_FALSE(station.empty());
  fs::remove_all(station / "records.sqlite", ec);
  // In a fresh prefix nothing has made the folder yet (db init keeps no records).
  fs::create_directories(station);
  std::ofstream(station / "station.toml", std::ios::trunc) << "[line]\nstation = \"wine-1\"\n";
  const std::string hard = "SN'7\";--\\ 序列号";
  {
    TTestStation records(station);
    records.AddUnit(hard, 2);
    records.AddUnit("TV8024A00917", 1);
    records.CloseUnit();
  }
  const TRun sent = Windows({WindowsCli().string(), "db", "send"}, admin);
  EXPECT_EQ(sent.Status, 0) << sent.Out << sent.Err;
  EXPECT_EQ(sent.Out, "2 unit(s) sent to the line database, 0 waiting\r\n") << sent.Err;
  EXPECT_EQ(server_.Sql("line", "SELECT serial_number FROM talven.units WHERE station = 'wine-1' ORDER BY unit_id"),
            hard + "\nTV8024A00917\n");
  const TRun windows = Windows({WindowsCli().string(), "units", "--line", "--json"}, admin);
  const TRun linux = Linux({"units", "--line", "--json"}, admin);
  ASSERT_EQ(windows.Status, 0) << windows.Err;
  ASSERT_EQ(linux.Status, 0) << linux.Err;
  const QJsonArray fromWindows = QJsonDocument::fromJson(QByteArray::fromStdString(windows.Out))["units"].toArray();
  EXPECT_EQ(fromWindows.size(), 2);
  EXPECT_EQ(fromWindows, QJsonDocument::fromJson(QByteArray::fromStdString(linux.Out))["units"].toArray());
  EXPECT_EQ(fromWindows[0].toObject()["serial_number"].toString().toStdString(), hard);
}

}  // namespace
}  // namespace talven::test
