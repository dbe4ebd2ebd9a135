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
#include <set>
#include <sstream>

#include "tests/firmware/FirmwareFileMaker.h"
#include "tests/support/CupsdTest.h"
#include "tests/support/FlatJson.h"
#include "tests/support/MisbehavingPeer.h"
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
    const char* Ready;  // "" when the state is not known
  };
  const TCase cases[] = {
      {"fault garbled", {"--host", Host()}, "bad-answer", ": not a printer's answer (1 byte came back)\n",
       "not a printer's answer to 10 04 01: real-time status ED", ""},
      {"fault partial-id", {"--port", Link()}, "bad-answer", ": not a printer's answer (",
       "not a printer's answer to 1D 49 41: 5F 32 2E 30 36 2E 31, no whole answer within 2000 ms", "true"},
      {"fault silent", {"--host", Host()}, "no-answer", ": no answer within 1000 ms to 10 04 01\n",
       ": no answer within 1000 ms to 10 04 01", ""},
      {"fault none", {"--queue", "q3-usb"}, "no-path", "queue q3-usb: cannot answer through the spooler\n",
       "talven-cli: queue q3-usb: the queue prints on a USB port (usb://Example/TV-80?serial=TV8024A00917)", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Fault);
    Say(c.Fault, std::string("vprinter: ") + c.Fault);
    std::vector<std::string> args{"status"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const TRun run = Command(args);
    EXPECT_EQ(run.Status, 8) << run.Out << run.Err;
    EXPECT_TRUE(Contains(run.Out, c.Out)) << run.Out;
    EXPECT_TRUE(Contains(run.Err, c.Err)) << run.Err;
    EXPECT_EQ(LogLines("status").back().at("outcome"), c.Outcome);
    const TJson json = Json(args, 8);
    EXPECT_EQ(json.at("outcome"), c.Outcome);
    EXPECT_EQ(json.count("ready") ? json.at("ready") : "", c.Ready) << "ready whenever the state is known";
  }
  // A reading through a queue names the kind of port behind it.
  EXPECT_EQ(LogLines("status").back().at("interface"), "usb");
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
  EXPECT_EQ(closed.Err, "talven-cli: no printer listening at 127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "\n");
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
  EXPECT_EQ(json.count("firmware_after"), 0u) << "a version not read is absent";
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

std::filesystem::path FirmwareFile(const std::filesystem::path& folder, const std::string& version,
                                   std::size_t size = 4096) {
  const std::filesystem::path file = folder / ("P80-" + version + ".bin");
  const Bytes bytes = test_files::MakeFirmwareWithVersion(size, version);
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return file;
}

// A printer that would hold the image (and flash itself later, unwatched) gets nothing;
// a roll near its end is said and is no refusal.
TEST_F(CliStatus, AVerifiedDownloadToAPrinterThatWouldHoldItSendsNothing) {
  StartPrinter({"--restart-time", "300ms"});
  const std::filesystem::path file = FirmwareFile(folder_.Path(), "3.1.4-test");
  for (const char* state : {"paper-out", "cover-open", "offline"}) {
    SCOPED_TRACE(state);
    Say(std::string("state ") + state, std::string("vprinter: state ") + state);
    const TJson json = Json({"firmware", "--queue", "q1-firmware", "--verify-host", Host(), file.string()}, 7);
    EXPECT_EQ(json.at("verify"), "not-sent");
    EXPECT_EQ(json.at("error"), std::string("not ready: ") + state + "; nothing sent");
    EXPECT_EQ(LogLines("firmware-check").back().at("outcome"), "not-sent");
  }
  EXPECT_TRUE(Cupsd.Jobs("q1-firmware").empty()) << "nothing was sent";

  Say("state near-end", "vprinter: state near-end");
  const TRun run = Command({"firmware", "--queue", "q1-firmware", "--verify-host", Host(), file.string()});
  EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
  EXPECT_TRUE(Contains(run.Out, "before the download: ") == false) << run.Out;
  EXPECT_TRUE(Contains(run.Out, "after: 3.1.4-test")) << run.Out;
}

// A version that was not read is never compared: the printer's cover opened while it
// restarted, so it answered but was not asked its version.
TEST_F(CliStatus, AVersionThatWasNotReadIsNeverCompared) {
  StartPrinter({"--restart-time", "3s"});
  const std::filesystem::path file = FirmwareFile(folder_.Path(), "3.1.4-test");
  TChildProcess cli;
  setenv("XDG_STATE_HOME", (folder_.Path() / "state").c_str(), 1);
  const std::string out = (folder_.Path() / "verify.json").string();
  cli.Start({TALVEN_CLI_PATH, "firmware", "--queue", "q1-firmware", "--verify-host", Host(), "--json", file.string()},
            out, (folder_.Path() / "verify.err").string());
  ASSERT_TRUE(printer.WaitForOut("restarting"));
  Say("state cover-open", "vprinter: state cover-open");
  const int status = cli.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7) << ReadWholeFile(out);
  const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(ReadWholeFile(out))).object();
  EXPECT_EQ(json["verify"].toString().toStdString(), "unknown");
  EXPECT_EQ(json["firmware_before"].toString().toStdString(), "2.06.1");
  EXPECT_FALSE(json.contains("firmware_after")) << "a version not read is absent, not \"\"";
  EXPECT_TRUE(Contains(json["error"].toString().toStdString(), "not online: cover-open"))
      << json["error"].toString().toStdString();
  EXPECT_EQ(json["after"].toObject()["not_ready"].toString().toStdString(), "cover-open");
  const TJson logged = LogLines("firmware-check").back();
  EXPECT_EQ(logged.at("outcome"), "unknown");
  EXPECT_EQ(logged.count("firmware_after"), 0u);
}

// --expect names the version the printer must report; another one is exit status 9.
TEST_F(CliStatus, TheExpectedVersionIsCheckedAfterTheDownload) {
  StartPrinter({"--restart-time", "300ms"});
  const std::filesystem::path file = FirmwareFile(folder_.Path(), "3.1.4-test");
  const TJson wrong = Json({"firmware", "--queue", "q1-firmware", "--verify-host", Host(), "--expect", "3.1.5",
                            file.string()},
                           9);
  EXPECT_EQ(wrong.at("verify"), "unexpected");
  EXPECT_EQ(wrong.at("expect"), "3.1.5");
  EXPECT_EQ(wrong.at("error"), "firmware after the download is 3.1.4-test, not the expected 3.1.5");
  // The same file again: it was expected, so a reflash of the same version passes.
  const TJson same = Json({"firmware", "--queue", "q1-firmware", "--verify-host", Host(), "--expect", "3.1.4-test",
                           file.string()},
                          0);
  EXPECT_EQ(same.at("verify"), "unchanged");
  const TRun misuse = Command({"firmware", "--queue", "q1-firmware", "--expect", "3.1.5", file.string()});
  EXPECT_EQ(misuse.Status, 2);
  EXPECT_TRUE(Contains(misuse.Err, "--expect goes with --verify-port or --verify-host")) << misuse.Err;
}

// Restarts short enough to fall between two probes 200 ms apart: probing without a pause
// sees them, on the serial line (the printer reads nothing meanwhile) and over TCP.
TEST_F(CliStatus, AShortRestartIsSeen) {
  bool started = false;
  for (const char* restart : {"150ms", "500ms"}) {
    for (const bool serial : {true, false}) {
      SCOPED_TRACE(std::string(restart) + (serial ? " serial" : " tcp"));
      if (started) {
        printer.Stop();
        for (const char* queue : {"q1-firmware", "q4-network", "q3-usb"}) Cupsd.RemoveQueue(queue);
      }
      started = true;
      StartPrinter({"--restart-time", restart, "--firmware", "3.1.4-test"});
      const std::filesystem::path file = FirmwareFile(folder_.Path(), "3.1.4-test");
      std::vector<std::string> args{"firmware", "--queue", "q1-firmware", "--timeout", "20", file.string()};
      if (serial) {
        args.insert(args.begin() + 3, {"--verify-port", Link()});
      } else {
        args.insert(args.begin() + 3, {"--verify-host", Host()});
      }
      const TJson json = Json(args, 0);
      EXPECT_EQ(json.at("verify"), "unchanged");
    }
  }
}

// A download through a stopped queue waits there; the printer never restarts, and the
// job is cancelled before it can flash the printer later, unwatched.
TEST_F(CliStatus, ADownloadThePrinterNeverTookIsCancelledWhileItWaits) {
  StartPrinter({"--restart-time", "300ms"});
  const std::filesystem::path file = FirmwareFile(folder_.Path(), "3.1.4-test");
  Cupsd.PauseQueue("q1-firmware");
  const TJson json = Json({"firmware", "--queue", "q1-firmware", "--verify-host", Host(), "--timeout", "3",
                           file.string()},
                          6);
  EXPECT_EQ(json.at("verify"), "no-restart");
  EXPECT_EQ(json.at("download"), "cancelled");
  EXPECT_EQ(LogLines("firmware-check").back().at("download"), "cancelled");
  Cupsd.PauseQueue("q1-firmware", false);
  const std::vector<TJobRecord> jobs = Cupsd.Jobs("q1-firmware");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].State, TJobState::Canceled);
  // A job resumed now would reach the printer within a second.
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(Contains(printer.Out(), "firmware 3.1.4-test written")) << printer.Out();
}

// A download being sent when the wait gives up is never cut: the report says it will
// flash the printer when it arrives. The printer behind the queue takes the image slowly.
TEST_F(CliStatus, ADownloadBeingSentIsLeftWholeAndSaidSo) {
  StartPrinter();
  TSlowReceiver slow(64 * 1024);
  Cupsd.AddRawQueue("q6-slow", slow.Port());
  const std::filesystem::path file = FirmwareFile(folder_.Path(), "3.1.4-test", 8 << 20);
  const TJson json = Json({"firmware", "--queue", "q6-slow", "--verify-host", Host(), "--timeout", "2",
                           file.string()},
                          6);
  EXPECT_EQ(json.at("download"), "still-being-delivered");
  EXPECT_EQ(Cupsd.Jobs("q6-slow").at(0).State, TJobState::Processing) << "the job was left alone";
}

// One shape for a reading, wherever it shows: the object of `status --json`, the readings
// before and after a verified download in its JSON, and the station log's line. The list
// is the README's table of a reading's fields.
enum class TKindOf { Text, Number, Flag };
struct TField {
  const char* Name;
  TKindOf Kind;
};
const TField kReadingFields[] = {
    {"interface", TKindOf::Text},       {"port", TKindOf::Text},
    {"baud", TKindOf::Number},          {"host", TKindOf::Text},
    {"tcp_port", TKindOf::Number},      {"queue", TKindOf::Text},
    {"device", TKindOf::Text},          {"outcome", TKindOf::Text},
    {"cause", TKindOf::Text},           {"ready", TKindOf::Flag},
    {"not_ready", TKindOf::Text},       {"online", TKindOf::Flag},
    {"paper", TKindOf::Text},           {"cover_open", TKindOf::Flag},
    {"cutter_error", TKindOf::Flag},    {"unrecoverable_error", TKindOf::Flag},
    {"recoverable_error", TKindOf::Flag}, {"paper_fed_by_button", TKindOf::Flag},
    {"drawer_pin3", TKindOf::Text},     {"model", TKindOf::Text},
    {"maker", TKindOf::Text},           {"firmware", TKindOf::Text},
    {"serial_number", TKindOf::Text},   {"fonts", TKindOf::Text},
    {"model_id", TKindOf::Number},      {"type_id", TKindOf::Number},
    {"rom_version", TKindOf::Number},   {"asked", TKindOf::Text},
    {"answer", TKindOf::Text},          {"answer_bytes", TKindOf::Number},
    {"detail", TKindOf::Text},
};
const char* const kStateFields[] = {"ready",     "online",           "paper", "cover_open", "cutter_error",
                                    "unrecoverable_error", "recoverable_error", "paper_fed_by_button", "drawer_pin3"};

// `object` without the members that are not the reading's (`besides`).
void ExpectReadingShape(const QJsonObject& object, const std::set<std::string>& besides, const std::string& where) {
  SCOPED_TRACE(where);
  for (auto member = object.begin(); member != object.end(); ++member) {
    const std::string name = member.key().toStdString();
    if (besides.contains(name)) continue;
    const auto field = std::find_if(std::begin(kReadingFields), std::end(kReadingFields),
                                    [&](const TField& f) { return name == f.Name; });
    if (field == std::end(kReadingFields)) {
      ADD_FAILURE() << "a field no reading has: " << name;
      continue;
    }
    switch (field->Kind) {
      case TKindOf::Text: EXPECT_TRUE(member.value().isString()) << name; break;
      case TKindOf::Number: EXPECT_TRUE(member.value().isDouble()) << name; break;
      case TKindOf::Flag: EXPECT_TRUE(member.value().isBool()) << name; break;
    }
    // What the printer did not give is absent, never "" (the bytes asked and answered are
    // always there, and empty when there were none).
    if (member.value().isString() && name != "asked" && name != "answer") {
      EXPECT_FALSE(member.value().toString().isEmpty()) << name;
    }
  }
  for (const char* always : {"interface", "outcome", "asked", "answer", "answer_bytes"}) {
    EXPECT_TRUE(object.contains(always)) << always;
  }
  const bool stateKnown = object.contains("online");
  for (const char* state : kStateFields) EXPECT_EQ(object.contains(state), stateKnown) << state;
  const std::set<QString> failed{"no-answer", "bad-answer", "port-error", "spooler-error"};
  EXPECT_EQ(object.contains("cause"), failed.contains(object["outcome"].toString()));
}

TEST_F(CliStatus, EveryReadingHasTheOneShape) {
  StartPrinter({"--restart-time", "300ms"});
  const auto json = [&](std::vector<std::string> args) {
    args.push_back("--json");
    return QJsonDocument::fromJson(QByteArray::fromStdString(Command(args).Out)).object();
  };
  const std::set<std::string> besides{"command", "status", "error"};
  ExpectReadingShape(json({"status", "--host", Host()}), besides, "ready, over TCP");
  ExpectReadingShape(json({"status", "--queue", "q3-usb"}), besides, "a USB queue");
  Say("fault partial-id", "vprinter: fault partial-id");
  ExpectReadingShape(json({"status", "--port", Link()}), besides, "an ID block cut short");
  Say("fault none", "vprinter: fault none");
  Say("state cover-open", "vprinter: state cover-open");
  ExpectReadingShape(json({"status", "--queue", "q4-network"}), besides, "offline, through its queue");
  Say("state ready", "vprinter: state ready");

  const QJsonObject firmware =
      json({"firmware", "--queue", "q1-firmware", "--verify-host", Host(),
            FirmwareFile(folder_.Path(), "3.1.4-test").string()});
  ASSERT_TRUE(firmware.contains("before") && firmware.contains("after")) << firmware.keys().join(",").toStdString();
  ExpectReadingShape(firmware["before"].toObject(), {}, "before a download");
  ExpectReadingShape(firmware["after"].toObject(), {}, "after a download");

  std::istringstream lines(ReadWholeFile(folder_.Path() / "state" / "talven" / "station.jsonl"));
  std::size_t readings = 0;
  for (std::string line; std::getline(lines, line);) {
    const QJsonObject logged = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    if (logged["kind"].toString() != "status") continue;
    ++readings;
    ExpectReadingShape(logged, {"time", "run", "kind", "action", "button", "program"}, "in the station log");
  }
  EXPECT_EQ(readings, 6u);
}

}  // namespace
}  // namespace talven::test
