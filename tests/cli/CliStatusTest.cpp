// talven-cli reading the printer back: the program itself against the virtual printer,
// over its pseudo-terminal, a TCP connection, and the network queue of a private
// scheduler: its text, its JSON, its exit status and its line in the station log, for every
// state and for a printer that does not answer; and a firmware download verified by the
// versions before and after the printer's restart.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

#include "tests/firmware/FirmwareFileMaker.h"
#include "tests/support/CupsdTest.h"
#include "tests/support/FlatJson.h"
#include "tests/vprinter/VprinterHarness.h"

namespace talven::test {
namespace {

using TJson = std::map<std::string, std::string>;

struct TRun {
  int Status = -1;
  std::string Out;
  std::string Err;
};


class CliStatus : public TCupsdTest {
 protected:
  void SetUp() override {
    TCupsdTest::SetUp();
    if (IsSkipped()) return;
    const char* state = std::getenv("XDG_STATE_HOME");
    savedState_ = state ? std::optional<std::string>(state) : std::nullopt;
    setenv("XDG_STATE_HOME", (folder_.Path() / "state").c_str(), 1);
  }
  void TearDown() override {
    if (!IsSkipped()) {
      if (savedState_) {
        setenv("XDG_STATE_HOME", savedState_->c_str(), 1);
      } else {
        unsetenv("XDG_STATE_HOME");
      }
    }
    printer.Stop();
    TCupsdTest::TearDown();
  }

  // The printer, with its firmware and network interfaces behind queues, and a queue on
  // a USB printer.
  void StartPrinter(std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), {"--tcp", "firmware=0"});
    ASSERT_TRUE(printer.Start(extra)) << printer.Out();
    Cupsd.AddRawQueue("q1-firmware", printer.Port("firmware"));
    Cupsd.AddRawQueue("q4-network", printer.NetworkPort());
    Cupsd.AddQueueOnDevice("q3-usb", "usb://Example/TV-80?serial=TV8024A00917");
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(printer.NetworkPort()); }
  std::string Link() const { return printer.Link().string(); }
  void Say(const std::string& line, const std::string& note) { ASSERT_TRUE(printer.Say(line, note)); }

  TRun Command(std::vector<std::string> args) {
    args.insert(args.begin(), TALVEN_CLI_PATH);
    const std::string out = (folder_.Path() / "out.txt").string();
    const std::string err = (folder_.Path() / "err.txt").string();
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    const int status = RunProgram(args, out, err);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadWholeFile(out), ReadWholeFile(err)};
  }
  // The command's --json object, its plain members as text.
  TJson Json(std::vector<std::string> args, int expectedStatus) {
    args.push_back("--json");
    const TRun run = Command(args);
    EXPECT_EQ(run.Status, expectedStatus) << run.Out << run.Err;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(run.Out));
    EXPECT_TRUE(document.isObject()) << run.Out;
    TJson json;
    const QJsonObject object = document.object();
    for (auto member = object.begin(); member != object.end(); ++member) {
      const QJsonValue value = member.value();
      std::string text;
      if (value.isString()) text = value.toString().toStdString();
      if (value.isBool()) text = value.toBool() ? "true" : "false";
      if (value.isDouble()) text = std::to_string(value.toInteger());
      if (value.isString() || value.isBool() || value.isDouble()) json[member.key().toStdString()] = text;
    }
    return json;
  }
  // The station log's lines of one kind ("status", "firmware-check"), oldest first.
  std::vector<TJson> LogLines(const std::string& kind) const {
    std::vector<TJson> lines;
    std::istringstream in(ReadWholeFile(folder_.Path() / "state" / "talven" / "station.jsonl"));
    for (std::string line; std::getline(in, line);) {
      const std::optional<TJson> json = ParseFlatObject(line);
      EXPECT_TRUE(json) << "not a JSON line: " << line;
      if (json && json->count("kind") && json->at("kind") == kind) lines.push_back(*json);
    }
    return lines;
  }

  TTempFolder folder_;
  TVprinterRun printer;

 private:
  std::optional<std::string> savedState_;
};

struct TStateRow {
  const char* Line;  // typed to the printer
  int Status;
  const char* Verdict;  // the text's second line starts so
  TJson Fields;         // some of the JSON object's and the log line's fields
};

TEST_F(CliStatus, EachStateHasItsTextJsonExitStatusAndLogLine) {
  StartPrinter();
  const std::vector<TStateRow> rows = {
      {"state ready", 0, "ready: online, paper ok, cover closed",
       {{"ready", "true"}, {"online", "true"}, {"paper", "ok"}, {"model", "TV-80"}, {"maker", "TALVEN"},
        {"firmware", "2.06.1"}, {"serial_number", "TV8024A00917"}, {"drawer_pin3", "low"}}},
      {"state near-end", 7, "not ready (near-end): online, paper near-end",
       {{"ready", "false"}, {"not_ready", "near-end"}, {"paper", "near-end"}, {"model", "TV-80"}}},
      {"state paper-out", 7, "not ready (paper-out): offline, paper out",
       {{"ready", "false"}, {"not_ready", "paper-out"}, {"online", "false"}, {"paper", "out"}}},
      {"state cover-open", 7, "not ready (cover-open): offline, paper ok, cover open",
       {{"not_ready", "cover-open"}, {"cover_open", "true"}, {"cutter_error", "false"}}},
      {"state cutter-error", 7, "not ready (cutter-error): offline, paper ok, cover closed, cutter error",
       {{"not_ready", "cutter-error"}, {"cutter_error", "true"}}},
      {"state offline", 7, "not ready (offline): offline, paper ok",
       {{"not_ready", "offline"}, {"online", "false"}}},
      {"drawer open", 7, "not ready (offline): offline, paper ok, cover closed, no cutter error, drawer pin 3 high",
       {{"drawer_pin3", "high"}}},
  };
  std::size_t readings = 0;
  for (const TStateRow& row : rows) {
    SCOPED_TRACE(row.Line);
    const std::string line = row.Line;
    ASSERT_TRUE(printer.Say(line, line.starts_with("drawer") ? ", drawer open" : "vprinter: " + line + ", drawer"));
    const TRun text = Command({"status", "--host", Host()});
    EXPECT_EQ(text.Status, row.Status) << text.Out << text.Err;
    std::istringstream lines(text.Out);
    std::string who, verdict;
    std::getline(lines, who);
    std::getline(lines, verdict);
    EXPECT_TRUE(who.ends_with(", on " + Host())) << who;
    EXPECT_TRUE(verdict.starts_with(row.Verdict)) << verdict;
    if (row.Status == 7) {
      EXPECT_TRUE(Contains(text.Err, "talven-cli: not ready: ")) << text.Err;
    } else {
      EXPECT_EQ(text.Err, "");
    }
    const TJson json = Json({"status", "--host", Host()}, row.Status);
    EXPECT_EQ(json.at("command"), "status");
    EXPECT_EQ(json.at("status"), std::to_string(row.Status));
    EXPECT_EQ(json.at("outcome"), "answered");
    readings += 2;
    const std::vector<TJson> logged = LogLines("status");
    ASSERT_EQ(logged.size(), readings);
    const TJson& last = logged.back();
    for (const auto& [name, value] : row.Fields) {
      EXPECT_EQ(json.count(name) ? json.at(name) : "(none)", value) << name;
      EXPECT_EQ(last.count(name) ? last.at(name) : "(none)", value) << name;
    }
    EXPECT_EQ(last.at("program"), "talven-cli");
    EXPECT_EQ(last.at("button"), "btnReadStatus");
    EXPECT_EQ(last.at("interface"), "network");
    EXPECT_EQ(last.at("host"), "127.0.0.1");
    EXPECT_EQ(last.at("outcome"), "answered");
    EXPECT_TRUE(last.at("asked").starts_with("10 04 01 10 04 02 10 04 03 10 04 04"));
  }
}

TEST_F(CliStatus, TheSerialPortAndTheNetworkQueueAnswerToo) {
  // The printer's serial interface at the rate the command asks at: at another, neither
  // would understand the other.
  StartPrinter({"--baud", "115200"});
  const TRun serial = Command({"status", "--port", Link(), "--baud", "115200"});
  EXPECT_EQ(serial.Status, 0) << serial.Err;
  EXPECT_TRUE(serial.Out.starts_with("TV-80 (TALVEN), firmware 2.06.1, serial number TV8024A00917, on " + Link() +
                                     " at 115200 baud\nready: ")) << serial.Out;
  const TRun queue = Command({"status", "--queue", "q4-network"});
  EXPECT_EQ(queue.Status, 0) << queue.Err;
  EXPECT_TRUE(Contains(queue.Out, ", on " + Host() + " (queue q4-network)\nready: ")) << queue.Out;

  const std::vector<TJson> logged = LogLines("status");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].at("interface"), "serial");
  EXPECT_EQ(logged[0].at("port"), Link());
  EXPECT_EQ(logged[0].at("baud"), "115200");
  EXPECT_EQ(logged[1].at("queue"), "q4-network");
  EXPECT_EQ(logged[1].at("tcp_port"), std::to_string(printer.NetworkPort()));
  // The questions were all that reached the printer: no job went through the spooler.
  EXPECT_TRUE(Cupsd.Jobs("q4-network").empty());
}

TEST_F(CliStatus, NoAnswerIsToldFromAnAnswerThatIsNoPrintersAndFromAQueueThatCannotAnswer) {
  StartPrinter();
  struct TCase {
    const char* Fault;  // typed to the printer first ("" none)
    std::vector<std::string> Args;
    const char* Outcome;
    const char* Out;
    const char* Err;
  };
  const TCase cases[] = {
      {"fault garbled", {"--host", Host()}, "bad-answer", ": not a printer's answer\n",
       "not a printer's answer to 10 04 01: real-time status ED"},
      {"fault partial-id", {"--port", Link()}, "bad-answer", ": not a printer's answer\n",
       "not a printer's answer to 1D 49 41: 5F 32 2E 30 36 2E 31, then nothing more"},
      {"fault silent", {"--host", Host()}, "no-answer", ": no answer\n", "no answer within 2000 ms to 10 04 01"},
      {"fault none", {"--queue", "q3-usb"}, "no-path", "queue q3-usb: cannot answer through the spooler\n",
       "queue q3-usb prints on a USB port (usb://Example/TV-80?serial=TV8024A00917)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Fault);
    Say(c.Fault, std::string("vprinter: ") + c.Fault);
    std::vector<std::string> args{"status"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const TRun run = Command(args);
    EXPECT_EQ(run.Status, 8) << run.Out << run.Err;
    EXPECT_TRUE(run.Out.ends_with(c.Out)) << run.Out;
    EXPECT_TRUE(Contains(run.Err, c.Err)) << run.Err;
    EXPECT_EQ(LogLines("status").back().at("outcome"), c.Outcome);
    const TJson json = Json(args, 8);
    EXPECT_EQ(json.at("outcome"), c.Outcome);
    EXPECT_EQ(json.count("ready"), 0u);
  }
  // A closed port: the connection is refused at once.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);
  const TRun closed = Command({"status", "--host", "127.0.0.1:" + std::to_string(ntohs(address.sin_port))});
  EXPECT_EQ(closed.Status, 8);
  EXPECT_TRUE(Contains(closed.Err, "Connection refused")) << closed.Err;
}

TEST_F(CliStatus, WrongUsageIsRefusedBeforeAnythingIsAsked) {
  StartPrinter();
  struct TCase {
    std::vector<std::string> Args;
    int Status;
    const char* Err;
  };
  const TCase cases[] = {
      {{"status"}, 2, "give one of --port, --queue or --host"},
      {{"status", "--host", "127.0.0.1", "--queue", "q4-network"}, 2, "give one of --port, --queue or --host"},
      {{"status", "--host", "127.0.0.1", "--baud", "9600"}, 2, "--baud goes with --port"},
      {{"status", "--host", "127.0.0.1:99999"}, 2, "--host takes HOST or HOST:PORT"},
      {{"status", "--port", "/dev/no-such-port"}, 4, "no serial port \"/dev/no-such-port\""},
      {{"status", "--queue", "no-such-queue"}, 4, "no queue \"no-such-queue\""},
      {{"status", "--port", "/tmp", "--baud", "300"}, 2, "300"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args.back());
    const TRun run = Command(c.Args);
    EXPECT_EQ(run.Status, c.Status) << run.Err;
    EXPECT_TRUE(Contains(run.Err, c.Err)) << run.Err;
  }
  EXPECT_TRUE(LogLines("status").empty()) << "nothing was asked";
}

TEST_F(CliStatus, AVerifiedDownloadReportsTheFirmwareBeforeAndAfter) {
  StartPrinter({"--restart-time", "2500ms"});
  const std::filesystem::path file = folder_.Path() / "P80-v3.bin";
  {
    const Bytes bytes = test_files::MakeFirmwareWithVersion(4096, "3.1.4-test");
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const TRun run = Command({"firmware", "--queue", "q1-firmware", "--verify-host", Host(), file.string()});
  EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
  EXPECT_TRUE(Contains(run.Out, "更新程序 to q1-firmware: 4102 of 4102 bytes")) << run.Out;
  EXPECT_TRUE(run.Out.ends_with("firmware before: 2.06.1, after: 3.1.4-test, on " + Host() + "\n")) << run.Out;
  EXPECT_TRUE(Contains(printer.Out(), "vprinter: firmware 3.1.4-test written; restarting")) << printer.Out();

  const std::vector<TJson> checks = LogLines("firmware-check");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].at("firmware_before"), "2.06.1");
  EXPECT_EQ(checks[0].at("firmware_after"), "3.1.4-test");
  EXPECT_EQ(checks[0].at("outcome"), "changed");
  EXPECT_EQ(checks[0].at("button"), "btnUpdateFW");
  EXPECT_EQ(checks[0].at("job"), "1") << "it names the download's delivery";
  const std::vector<TJson> readings = LogLines("status");
  ASSERT_EQ(readings.size(), 2u);
  EXPECT_EQ(readings[0].at("firmware"), "2.06.1");
  EXPECT_EQ(readings[1].at("firmware"), "3.1.4-test");

  // The same file again, as JSON: the printer restarts and still reports the same version.
  const TJson json = Json({"firmware", "--queue", "q1-firmware", "--verify-host", Host(), file.string()}, 0);
  EXPECT_EQ(json.at("firmware_before"), "3.1.4-test");
  EXPECT_EQ(json.at("firmware_after"), "3.1.4-test");
  EXPECT_EQ(json.at("verify"), "unchanged");
}

TEST_F(CliStatus, APrinterThatDoesNotComeBackEndsWithNoAnswer) {
  // It restarts for longer than the command waits.
  StartPrinter({"--restart-time", "120s"});
  const std::filesystem::path file = folder_.Path() / "P80-v4.bin";
  {
    const Bytes bytes = test_files::MakeFirmwareWithVersion(4096, "4.0.0");
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const TJson json =
      Json({"firmware", "--queue", "q1-firmware", "--verify-port", Link(), "--timeout", "4", file.string()}, 8);
  EXPECT_EQ(json.at("firmware_before"), "2.06.1");
  EXPECT_EQ(json.at("firmware_after"), "");
  EXPECT_EQ(json.at("verify"), "no-answer");
  EXPECT_TRUE(Contains(json.at("error"), "did not answer again")) << json.at("error");
  EXPECT_EQ(LogLines("firmware-check").back().at("outcome"), "no-answer");

  // A printer that does not answer before the download gets nothing.
  const TRun silent = Command({"firmware", "--queue", "q1-firmware", "--verify-port", Link(), file.string()});
  EXPECT_EQ(silent.Status, 8) << silent.Err;
  EXPECT_TRUE(Contains(silent.Out, "before the download: ")) << silent.Out;
  ASSERT_TRUE(Cupsd.WaitUntilJobsDone("q1-firmware", 1, std::chrono::seconds(20)));
  EXPECT_EQ(Cupsd.Jobs("q1-firmware").size(), 1u) << "only the first download went out";
}

}  // namespace
}  // namespace talven::test
