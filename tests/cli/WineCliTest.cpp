// talven-cli.exe, the Windows build of the command, under Wine against the same private
// scheduler and job receiver as the Linux one, its serial port a pseudo-terminal mapped
// to COM1: each action run by both programs must deliver the same bytes on the same
// queue and the same line, under the same job names (on Windows as winspool's
// StartDocPrinterW gets them). The Linux command is shown to match the window elsewhere.
// The virtual printer's serial interface is COM3, for `status` and its exit statuses.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/TestFiles.h"
#include "tests/cli/SerialPeer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/CupsdTest.h"
#include "tests/support/FlatJson.h"
#include "tests/vprinter/VprinterHarness.h"
#include "tests/wine/WineSuiteEnvironment.h"
#include "tests/wine/WinspoolTrace.h"

namespace talven::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr auto kArrival = 30s;  // "eventually", on a loaded machine
// What a 115200-baud line carries: ten bits a byte.
constexpr std::size_t kLineBytesPerSecond = 11'520;

struct TRun {
  int Status = -1;
  std::string Output;
  std::string Errors;
};

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path WindowsCli() { return TWineSuite::WindowsBuild() / "bin" / "talven-cli.exe"; }

using TJson = std::map<std::string, std::string>;

// The command's --json object, its plain members as text.
TJson JsonObject(const std::string& text) {
  TJson json;
  const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
  for (auto member = object.begin(); member != object.end(); ++member) {
    const QJsonValue value = member.value();
    if (value.isString()) json[member.key().toStdString()] = value.toString().toStdString();
    if (value.isBool()) json[member.key().toStdString()] = value.toBool() ? "true" : "false";
    if (value.isDouble()) json[member.key().toStdString()] = std::to_string(value.toInteger());
  }
  return json;
}

// A loopback port that nothing listens on (free a moment ago).
std::uint16_t ClosedPort() {
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

class WineCli : public TCupsdTest {
 protected:
  static void SetUpTestSuite() {
    if (MissingReason()) return;
    peer = std::make_unique<TSerialPeer>();
    // One printer for the suite: mapping a port restarts the Wine server.
    vprinter = std::make_unique<TVprinterRun>();
    if (!vprinter->Start()) throw std::runtime_error("vprinter did not start: " + vprinter->Out());
    SharedWineSuite()->MapPorts({{"COM1", peer->Path()}, {"COM3", fs::canonical(vprinter->Link()).string()}});
  }
  static void TearDownTestSuite() {
    vprinter.reset();
    peer.reset();
  }

  static std::optional<std::string> MissingReason() {
    if (auto why = TWineSuite::MissingReason()) return why;
    std::error_code ec;
    if (!fs::exists(WindowsCli(), ec)) return WindowsCli().string() + " is missing: build the Windows build's talven-cli";
    return std::nullopt;
  }

  void SetUp() override {
    if (auto why = MissingReason()) GTEST_SKIP() << *why;
    TCupsdTest::SetUp();
    if (IsSkipped()) return;
    for (const char* queue : {"q1-firmware", "q2-parallel", "q3-usb", "q4-network"}) ports[queue] = AddQueue(queue);
    WriteFile(folder / "receipt.bin", receipt);
    WriteFile(folder / "sub" / "black.rtt", black);
    WriteFile(folder / "固件" / "firmware.bin", firmware);
    WriteFile(folder / "bad.bin", Bytes(100, 0x55));
    peer->Take();  // what an earlier test left on the line
  }
  void TearDown() override {
    if (!IsSkipped()) TCupsdTest::TearDown();
  }

  // The Linux program keeps its station log in the test's folder (the Windows one in
  // the Wine prefix's user folder).
  std::vector<std::string> Environment() const { return {"XDG_STATE_HOME=" + (folder / "state").string()}; }

  TRun Linux(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/env"};
    for (const std::string& variable : Environment()) argv.push_back(variable);
    argv.push_back(TALVEN_CLI_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    return Collected([&](const std::string& out, const std::string& err) { return RunProgram(argv, out, err); });
  }

  // With `traceWinspool`, Wine's trace of winspool joins the standard error, which then
  // shows the names of the documents started (DocumentNames).
  TRun Windows(const std::vector<std::string>& args, bool traceWinspool = false) {
    std::vector<std::string> wineArgs{WindowsCli().string()};
    wineArgs.insert(wineArgs.end(), args.begin(), args.end());
    std::vector<std::string> environment = Environment();
    if (traceWinspool) environment.push_back("WINEDEBUG=-all,trace+winspool");
    return Collected([&](const std::string& out, const std::string& err) {
      return SharedWineSuite()->RunWine(wineArgs, out, err, environment);
    });
  }

  TRun Collected(const std::function<int(const std::string&, const std::string&)>& run) {
    const fs::path out = folder / "run.out";
    const fs::path err = folder / "run.err";
    fs::remove(out);
    fs::remove(err);
    const int status = run(out.string(), err.string());
    std::string errors = ReadText(err);
    if (WIFSIGNALED(status)) errors += "(ended by signal " + std::to_string(WTERMSIG(status)) + ")\n";
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(out), std::move(errors)};
  }

  // The jobs that arrived since `received` through `queue`, waited for.
  std::vector<Bytes> JobsSince(std::size_t received, const std::string& queue, std::size_t count) {
    EXPECT_TRUE(Receiver.WaitForJobs(received + count, kArrival)) << "jobs expected: " << count;
    std::vector<Bytes> jobs;
    const std::vector<TReceivedJob> all = Receiver.Jobs();
    for (std::size_t i = received; i < all.size(); ++i) {
      if (all[i].port == ports.at(queue)) jobs.push_back(all[i].bytes);
    }
    return jobs;
  }

  // Starts talven-cli.exe without waiting for it, its output in the test's folder.
  void StartWindows(TChildProcess& program, const std::vector<std::string>& args) {
    std::vector<std::string> wineArgs{WindowsCli().string()};
    wineArgs.insert(wineArgs.end(), args.begin(), args.end());
    fs::remove(folder / "run.out");
    fs::remove(folder / "run.err");
    SharedWineSuite()->StartWine(program, wineArgs, (folder / "run.out").string(), (folder / "run.err").string(),
                                 Environment());
  }

  // The Windows programs' station log's lines of one kind ("status", "firmware-check"),
  // oldest first; it lies in the prefix's user folder (%LOCALAPPDATA%\Talven).
  static std::vector<TJson> LogLines(const std::string& kind) {
    std::vector<TJson> lines;
    std::error_code ec;
    for (const auto& user : fs::directory_iterator(SharedWineSuite()->WineDirectory() / "prefix/drive_c/users", ec)) {
      if (user.path().filename() == "Public") continue;
      std::ifstream in(user.path() / "AppData/Local/Talven/station.jsonl");
      for (std::string line; std::getline(in, line);) {
        const std::optional<TJson> json = ParseFlatObject(line);
        if (json && json->count("kind") != 0 && json->at("kind") == kind) lines.push_back(*json);
      }
    }
    return lines;
  }

  // A path of the test's folder as a Windows program names it (Wine's drive Z: is /).
  static std::string OnWindows(const fs::path& path) { return "Z:" + path.string(); }

  static std::unique_ptr<TSerialPeer> peer;
  static std::unique_ptr<TVprinterRun> vprinter;
  TTempFolder folder;
  std::map<std::string, std::uint16_t> ports;
  const Bytes receipt = Concat(RandomBytes(3000, 41), {0x0D, 0x0A});
  const Bytes black = RandomBytes(400, 42);
  const Bytes firmware = ValidFirmware(1'000'003);
};

std::unique_ptr<TSerialPeer> WineCli::peer;
std::unique_ptr<TVprinterRun> WineCli::vprinter;

TEST_F(WineCli, EveryActionDeliversTheSameAsOnLinux) {
  const fs::path receiptPath = folder / "receipt.bin";
  const fs::path blackPath = folder / "sub" / "black.rtt";
  const fs::path firmwarePath = folder / "固件" / "firmware.bin";
  struct TCase {
    const char* Name;
    // The command with {file} and {port} standing for the platform's forms.
    std::vector<std::string> Command;
    fs::path File;
    std::string Queue;
    std::size_t Jobs;
    std::size_t SerialBytes;
  };
  const TCase cases[] = {
      {"firmware from a folder with a Chinese name", {"firmware", "--queue", "q1-firmware", "{file}"}, firmwarePath,
       "q1-firmware", 1, 0},
      {"parallel print test", {"print", "--queue", "q2-parallel", "{file}"}, receiptPath, "q2-parallel", 1, 0},
      {"USB print test, own job name", {"print", "--test", "usb", "--queue", "q3-usb", "--job-name", "流水线 7", "{file}"},
       receiptPath, "q3-usb", 1, 0},
      {"network print test", {"print", "--test", "network", "--queue", "q4-network", "{file}"}, receiptPath,
       "q4-network", 1, 0},
      {"black-block test", {"print", "--test", "black-block", "--queue", "q1-firmware", "{file}"}, blackPath,
       "q1-firmware", 1, 0},
      {"serial print test", {"serial", "--port", "{port}", "--baud", "115200", "{file}"}, receiptPath, "", 0, 3002},
      {"feed", {"feed", "--port", "{port}", "--queue", "q1-firmware"}, {}, "q1-firmware", 1, 2},
      {"drawer", {"drawer", "--port", "{port}", "--baud", "9600", "--queue", "q1-firmware"}, {}, "q1-firmware", 1, 5},
      {"factory parameters",
       {"factory", "--queue", "q1-firmware", "--baud", "4800", "--code-page", "CP862", "--no-buzzer", "--reprint"},
       {}, "q1-firmware", 3, 0},
      {"counted cutter test", {"cutter-test", "--queue", "q1-firmware", "--count", "500"}, {}, "q1-firmware", 1, 0},
      {"restart", {"restart", "--queue", "q1-firmware"}, {}, "q1-firmware", 1, 0},
  };
  const auto command = [](const TCase& c, const std::string& file, const std::string& port) {
    std::vector<std::string> args;
    for (const std::string& arg : c.Command) args.push_back(arg == "{file}" ? file : arg == "{port}" ? port : arg);
    return args;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::size_t received = Receiver.Jobs().size();
    const std::size_t listed = c.Queue.empty() ? 0 : Cupsd.Jobs(c.Queue).size();
    const TRun onLinux = Linux(command(c, c.File.string(), peer->Path()));
    ASSERT_EQ(onLinux.Status, 0) << onLinux.Errors;
    const Bytes linuxLine = peer->TakeUntil(c.SerialBytes, 5s);
    const std::vector<Bytes> linuxJobs = c.Queue.empty() ? std::vector<Bytes>{} : JobsSince(received, c.Queue, c.Jobs);
    std::vector<std::string> linuxNames;
    if (!c.Queue.empty()) {
      EXPECT_TRUE(Cupsd.WaitUntilJobsDone(c.Queue, listed + c.Jobs, kArrival));
      const std::vector<std::string> names = Cupsd.JobNames(c.Queue);
      linuxNames.assign(names.begin() + static_cast<std::ptrdiff_t>(std::min(listed, names.size())), names.end());
    }

    received = Receiver.Jobs().size();
    const TRun onWindows = Windows(command(c, OnWindows(c.File), "COM1"), true);
    ASSERT_EQ(onWindows.Status, 0) << onWindows.Errors;
    const Bytes windowsLine = peer->TakeUntil(c.SerialBytes, 5s);
    const std::vector<Bytes> windowsJobs =
        c.Queue.empty() ? std::vector<Bytes>{} : JobsSince(received, c.Queue, c.Jobs);

    EXPECT_EQ(linuxJobs.size(), c.Jobs);
    EXPECT_EQ(linuxLine.size(), c.SerialBytes);
    EXPECT_EQ(windowsJobs, linuxJobs);
    EXPECT_EQ(windowsLine, linuxLine);
    EXPECT_EQ(DocumentNames(onWindows.Errors), linuxNames);
    EXPECT_TRUE(peer->TakeUntil(1, 100ms).empty()) << "nothing more on the serial line";
  }
}

// What a script sees: the result on standard output, one line on standard error for a
// fault, the exit status that names it, and nothing sent when the input is bad.
TEST_F(WineCli, ScriptsGetTheSameStatusesAndResultsAsOnLinux) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    int Status;
    const char* Error;  // the start of the one line on standard error
  };
  const std::string receiptFile = OnWindows(folder / "receipt.bin");
  const TCase cases[] = {
      {"unknown queue", {"print", "--queue", "nowhere", receiptFile}, 4, "talven-cli: no queue \"nowhere\" on this station"},
      {"unknown port", {"serial", "--port", "COM99", receiptFile}, 4, "talven-cli: no serial port \"COM99\""},
      {"invalid firmware", {"firmware", "--queue", "q1-firmware", OnWindows(folder / "bad.bin")}, 3,
       "talven-cli: invalid firmware"},
      {"a folder for a file", {"print", "--queue", "q2-parallel", OnWindows(folder / "sub")}, 2, "talven-cli: "},
      {"baud rate outside the window's list", {"serial", "--port", "COM1", "--baud", "12345", receiptFile}, 2,
       "talven-cli: "},
      {"unknown option", {"print", "--queue", "q2-parallel", "--colour", "red", receiptFile}, 2, "talven-cli: "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TRun run = Windows(c.Args);
    EXPECT_EQ(run.Status, c.Status) << run.Errors;
    EXPECT_TRUE(run.Errors.starts_with(c.Error)) << run.Errors;
    EXPECT_EQ(std::count(run.Errors.begin(), run.Errors.end(), '\n'), 1) << run.Errors;
  }
  EXPECT_TRUE(peer->TakeUntil(1, 200ms).empty()) << "bad input sent something on the line";
  EXPECT_TRUE(Receiver.Jobs().empty()) << "bad input sent a job";

  const TRun listed = Windows({"list", "queues", "--json"});
  ASSERT_EQ(listed.Status, 0) << listed.Errors;
  const TRun printed = Windows({"print", "--queue", "q2-parallel", "--json", receiptFile});
  ASSERT_EQ(printed.Status, 0) << printed.Errors;
  const QJsonObject result = QJsonDocument::fromJson(QByteArray::fromStdString(printed.Output)).object();
  EXPECT_EQ(result["status"].toInt(-1), 0) << printed.Output;
  EXPECT_FALSE(result["deliveries"].toArray().isEmpty()) << printed.Output;
  ASSERT_TRUE(Receiver.WaitForJobs(1, kArrival));
  EXPECT_EQ(Receiver.Jobs()[0].bytes, Concat(receipt, {0x1B, 0x70, 0x00, 0x80, 0x80}));
  // A port by its device name, as a script for a port above COM9 would give it.
  const TRun byDevice = Windows({"serial", "--port", "\\\\.\\COM1", receiptFile});
  EXPECT_EQ(byDevice.Status, 0) << byDevice.Errors;
  EXPECT_EQ(peer->TakeUntil(receipt.size(), 5s), receipt);

  // The plain result line, in UTF-8 whatever the console's code page, ended as Windows
  // ends lines.
  const TRun plain = Windows({"print", "--queue", "q3-usb", "--test", "usb", receiptFile});
  ASSERT_EQ(plain.Status, 0) << plain.Errors;
  EXPECT_TRUE(plain.Output.starts_with("USB打印 to q3-usb: 3007 of 3007 bytes, spooler job ")) << plain.Output;
  EXPECT_TRUE(plain.Output.ends_with(", sent\r\n")) << plain.Output;
  for (const char* queue : {"q1-firmware", "q2-parallel", "q3-usb", "q4-network"}) {
    EXPECT_NE(listed.Output.find(std::string("\"") + queue + "\""), std::string::npos) << listed.Output;
  }
}

// `status` against the virtual printer on COM3 and over TCP, and against a line and a
// port with nothing behind them: the text or the JSON, the exit status that tells ready
// (0), answered but not ready (7) and no answer (8), and each reading's line in the
// station log. Only the questions reach the printer: no job goes to a spooler.
TEST_F(WineCli, StatusTellsWhoThePrinterIsAndWhetherItIsReady) {
  const std::string host = "127.0.0.1:" + std::to_string(vprinter->NetworkPort());
  const std::string closed = "127.0.0.1:" + std::to_string(ClosedPort());
  struct TCase {
    const char* State;  // the printer's, set first
    std::vector<std::string> Args;
    int Status;
    std::string Out;  // the start of the text ("" with --json)
    TJson Fields;     // some of the JSON object's and the log line's fields
  };
  const TCase cases[] = {
      {"ready", {"--port", "COM3"}, 0,
       "TV-80 (TALVEN), firmware 2.06.1, serial number TV8024A00917, on COM3 at 19200 baud\r\n"
       "ready: online, paper ok",
       {{"interface", "serial"}, {"port", "COM3"}, {"outcome", "answered"}, {"ready", "true"}}},
      {"near-end", {"--host", host, "--json"}, 7, "",
       {{"interface", "network"}, {"host", "127.0.0.1"}, {"outcome", "answered"}, {"ready", "false"},
        {"not_ready", "near-end"}, {"online", "true"}, {"paper", "near-end"}, {"cover_open", "false"},
        {"cutter_error", "false"}, {"model", "TV-80"}, {"maker", "TALVEN"}, {"firmware", "2.06.1"},
        {"serial_number", "TV8024A00917"}}},
      // Offline, a printer answers only the real-time questions.
      {"paper-out", {"--port", "COM3", "--baud", "115200", "--json"}, 7, "",
       {{"baud", "115200"}, {"not_ready", "paper-out"}, {"online", "false"}, {"paper", "out"}, {"model", "(none)"}}},
      {"ready", {"--port", "COM1"}, 8, "COM1 at 19200 baud: no answer within 1000 ms to 10 04 01\r\n",
       {{"port", "COM1"}, {"outcome", "no-answer"}, {"cause", "no-answer-in-time"}, {"asked", "10 04 01"},
        {"answer", ""}}},
      // Refused at once: nothing was asked.
      {"ready", {"--host", closed}, 8, "no printer listening at " + closed + "\r\n",
       {{"outcome", "no-answer"}, {"cause", "nothing-listening"}, {"asked", ""}}},
  };
  std::size_t readings = LogLines("status").size();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args.at(1));
    ASSERT_TRUE(vprinter->Say(std::string("state ") + c.State, std::string("vprinter: state ") + c.State + ", drawer"));
    // The printer's serial interface runs at the rate the case asks at.
    const std::string rate = std::find(c.Args.begin(), c.Args.end(), "115200") != c.Args.end() ? "115200" : "19200";
    ASSERT_TRUE(vprinter->Say("baud " + rate, "vprinter: baud " + rate));
    std::vector<std::string> args{"status"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const TRun run = Windows(args);
    EXPECT_EQ(run.Status, c.Status) << run.Output << run.Errors;
    EXPECT_TRUE(run.Output.starts_with(c.Out)) << run.Output;
    const bool json = c.Args.back() == "--json";
    const TJson object = json ? JsonObject(run.Output) : TJson{};
    if (json) {
      EXPECT_EQ(object.count("status") ? object.at("status") : "", std::to_string(c.Status)) << run.Output;
    }
    const std::vector<TJson> logged = LogLines("status");
    ASSERT_EQ(logged.size(), ++readings);
    const TJson& line = logged.back();
    EXPECT_EQ(line.at("program"), "talven-cli");
    if (c.Status != 8) {
      EXPECT_TRUE(line.at("asked").starts_with("10 04 01 10 04 02 10 04 03 10 04 04")) << line.at("asked");
      EXPECT_FALSE(line.at("answer").empty());
    }
    for (const auto& [name, value] : c.Fields) {
      EXPECT_EQ(line.count(name) ? line.at(name) : "(none)", value) << name;
      if (json) {
        EXPECT_EQ(object.count(name) ? object.at(name) : "(none)", value) << name;
      }
    }
  }
  EXPECT_EQ(peer->TakeUntil(3, 5s), (Bytes{0x10, 0x04, 0x01})) << "the unanswered question on COM1, alone";
  EXPECT_TRUE(Receiver.Jobs().empty());
}


// A download verified over TCP: the firmware read before it, the restart's silence waited
// out, the new firmware read after it, and both in the station log.
TEST_F(WineCli, AVerifiedDownloadReportsTheFirmwareBeforeAndAfter) {
  TVprinterRun unit;  // a printer of its own: this one's firmware changes
  ASSERT_TRUE(unit.Start({"--tcp", "firmware=0", "--restart-time", "2500ms"})) << unit.Out();
  Cupsd.AddRawQueue("q5-unit", unit.Port("firmware"));
  const std::string host = "127.0.0.1:" + std::to_string(unit.NetworkPort());
  const fs::path file = WriteFile(folder / "P80-v3.bin", test_files::MakeFirmwareWithVersion(4096, "3.1.4-test"));
  const std::size_t checks = LogLines("firmware-check").size();
  const TRun run = Windows({"firmware", "--queue", "q5-unit", "--verify-host", host, "--timeout", "60", OnWindows(file)});
  EXPECT_EQ(run.Status, 0) << run.Output << run.Errors;
  EXPECT_TRUE(run.Output.ends_with("firmware before: 2.06.1, after: 3.1.4-test, on " + host + "\r\n")) << run.Output;
  EXPECT_TRUE(Contains(unit.Out(), "vprinter: firmware 3.1.4-test written; restarting")) << unit.Out();
  const std::vector<TJson> logged = LogLines("firmware-check");
  ASSERT_EQ(logged.size(), checks + 1);
  EXPECT_EQ(logged.back().at("firmware_before"), "2.06.1");
  EXPECT_EQ(logged.back().at("firmware_after"), "3.1.4-test");
  EXPECT_EQ(logged.back().at("outcome"), "changed");
}

// A download through a stopped queue that the printer never takes. Wine's spooler hands a
// job to the scheduler behind it at once, so the job may no longer be Windows' to cancel:
// the words must then say it will flash the printer when the queue resumes, and it must
// do so; where it could be cancelled, nothing may reach the printer. A Windows station,
// whose spooler keeps the job until its port takes it, cancels it: only there can that be
// confirmed.
TEST_F(WineCli, ADownloadThePrinterNeverTookIsCancelledOrSaidToBeComing) {
  TVprinterRun unit;
  ASSERT_TRUE(unit.Start({"--tcp", "firmware=0", "--restart-time", "300ms"})) << unit.Out();
  Cupsd.AddRawQueue("q6-stopped", unit.Port("firmware"));
  Cupsd.PauseQueue("q6-stopped");
  const std::string host = "127.0.0.1:" + std::to_string(unit.NetworkPort());
  const fs::path file = WriteFile(folder / "P80-v5.bin", test_files::MakeFirmwareWithVersion(4096, "5.0.0-test"));
  const TRun run =
      Windows({"firmware", "--queue", "q6-stopped", "--verify-host", host, "--timeout", "4", "--json", OnWindows(file)});
  EXPECT_EQ(run.Status, 6) << run.Output << run.Errors;
  const TJson object = JsonObject(run.Output);
  const std::string fate = object.count("download") ? object.at("download") : "";
  ASSERT_TRUE(fate == "cancelled" || fate == "still-being-delivered") << run.Output;
  EXPECT_EQ(LogLines("firmware-check").back().at("download"), fate);
  Cupsd.PauseQueue("q6-stopped", false);
  if (fate == "still-being-delivered") {
    EXPECT_TRUE(unit.WaitForOut("vprinter: firmware 5.0.0-test written")) << "as the words said";
  } else {
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(Contains(unit.Out(), "firmware 5.0.0-test written")) << unit.Out();
  }
}

// A line slower than the program: the transfer ends, and the port closes, only once the
// last byte has left, so that the printer gets every byte that "all-written" promises.
TEST_F(WineCli, ASerialTransferOnASlowLineEndsOnlyWhenEveryByteHasLeft) {
  const Bytes file = RandomBytes(100'000, 44);
  const fs::path path = WriteFile(folder / "long.bin", file);
  TPacedReader printer(*peer, kLineBytesPerSecond);
  const TRun run = Windows({"serial", "--port", "COM1", "--baud", "115200", OnWindows(path)});
  const Bytes received = printer.Finish(file.size(), 3s);
  EXPECT_EQ(run.Status, 0) << run.Errors;
  EXPECT_EQ(run.Output, "串口打印 on COM1 at 115200 baud: 100000 of 100000 bytes, all-written\r\n");
  EXPECT_EQ(received.size(), file.size());
  EXPECT_TRUE(received == file);
}

// Ctrl-C in the middle of a transfer: the count reported is what left the program, all
// of which the printer gets.
TEST_F(WineCli, AStoppedSerialTransferReportsTheBytesThatLeft) {
  const Bytes file = RandomBytes(100'000, 45);
  const fs::path path = WriteFile(folder / "long.bin", file);
  TPacedReader printer(*peer, kLineBytesPerSecond);
  TChildProcess program;
  StartWindows(program, {"serial", "--port", "COM1", "--baud", "115200", OnWindows(path)});
  const auto deadline = std::chrono::steady_clock::now() + kArrival;
  while (printer.Count() < 30'000 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_GE(printer.Count(), 30'000u) << "the transfer did not start";
  program.Signal(SIGINT);
  std::optional<int> status;
  while (!(status = program.Poll()) && std::chrono::steady_clock::now() < deadline + kArrival) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(status) << "talven-cli.exe did not end after Ctrl-C";
  const Bytes received = printer.Finish(file.size(), 3s);
  EXPECT_EQ(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, 130);

  const std::string output = ReadText(folder / "run.out");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(output, match,
                                std::regex("串口打印 on COM1 at 115200 baud: ([0-9]+) of 100000 bytes, stopped-by-operator")))
      << output;
  const std::size_t reported = std::stoul(match[1]);
  EXPECT_LT(reported, file.size());
  EXPECT_EQ(reported, received.size()) << "reported as written, against what the printer got";
  EXPECT_TRUE(std::equal(received.begin(), received.end(), file.begin()));
}

}  // namespace
}  // namespace talven::test
