// Each of the window's actions made both ways, through TForm1 on the headless view and
// through the talven-cli program, against a private scheduler whose raw queues feed the
// virtual printer's receiver and a pseudo-terminal for the serial port: the same bytes
// must arrive, on the same queue, under the same job names.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>

#include "app/Main.h"
#include "app/headless/HeadlessFormView.h"
#include "tests/app/TestFiles.h"
#include "tests/cli/SerialPeer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/CupsdTest.h"
#include "tests/support/FlatJson.h"
#include "tests/support/SlowSocketProxy.h"
#include "transport/serial/QueueNotifyChannel.h"
#include "transport/spooler/CupsSpooler.h"

namespace talven::test {
namespace {

using enum TControlId;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

struct TArrivedJob {
  std::string Queue;
  std::string JobName;
  Bytes Content;
  bool operator==(const TArrivedJob&) const = default;
};
void PrintTo(const TArrivedJob& job, std::ostream* os) {
  *os << job.Queue << " \"" << job.JobName << "\" " << job.Content.size() << " bytes";
}

struct TArrivals {
  std::vector<TArrivedJob> Jobs;
  Bytes Serial;
};

// The window as the operator has it: TForm1 behind the headless view, with real waits.
struct TWindow {
  TWindow(Spooler& spooler, const std::filesystem::path& folder, const std::string& port)
      : form(view, spooler, channel,
             TestEnvironment(folder, [port](std::vector<TSerialPortName>& ports) { ports = {{"ttyPEER", port}}; })) {
    view.SleepForReal = true;
    form.FormCreate();
  }
  void Select(TControlId list, std::string_view text) {
    const std::vector<std::string> items = view.Items(list);
    const auto found = std::find(items.begin(), items.end(), text);
    ASSERT_NE(found, items.end()) << text;
    view.SetItemIndex(list, static_cast<int>(found - items.begin()));
  }
  // Until every job is with the spooler and the serial print test's watch has stopped.
  void Settle() {
    for (int i = 0; i < 300 && view.TimerRunning(TTimerId::tmrCOM); ++i) {
      std::this_thread::sleep_for(100ms);
      channel.Drain();
      form.Tick(TTimerId::tmrCOM);
    }
    EXPECT_FALSE(view.TimerRunning(TTimerId::tmrCOM));
    EXPECT_TRUE(form.Jobs().WaitUntilIdle(60s));
    channel.Drain();
    for (const TShownBox& box : view.Boxes) EXPECT_EQ(box.Kind, TBoxKind::Question) << box.Text;
  }
  THeadlessFormView view;
  TQueueNotifyChannel channel;
  TForm1 form;
};

class CliAgainstWindow : public TCupsdTest {
 protected:
  void SetUp() override {
    TCupsdTest::SetUp();
    if (IsSkipped()) return;
    for (const char* queue : {"q1-firmware", "q2-parallel", "q3-usb", "q4-network"}) ports[queue] = AddQueue(queue);
    WriteFile(folder / "receipt.bin", receipt);
    WriteFile(folder / "sub" / "black.rtt", black);
    WriteFile(folder / "fw" / "firmware.bin", firmware);
    spooler = std::make_unique<TCupsSpooler>();
    // The command's station log stays in the test's folder.
    const char* state = std::getenv("XDG_STATE_HOME");
    savedState = state ? std::optional<std::string>(state) : std::nullopt;
    setenv("XDG_STATE_HOME", (folder / "cli-state").c_str(), 1);
  }
  void TearDown() override {
    if (!IsSkipped()) {
      if (savedState) {
        setenv("XDG_STATE_HOME", savedState->c_str(), 1);
      } else {
        unsetenv("XDG_STATE_HOME");
      }
    }
    TCupsdTest::TearDown();
  }

  // Runs talven-cli to its end; its exit status, its output in `output`.
  int Command(const std::vector<std::string>& args, std::string& output) {
    std::vector<std::string> argv{TALVEN_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string file = (folder / "cli-output.txt").string();
    std::filesystem::remove(file);
    const int status = RunProgram(argv, file);
    std::ifstream in(file);
    output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Makes a delivery and gathers what arrived: `jobs` spooler jobs on `queue` (each with
  // the name the scheduler lists it under) and `serialBytes` on the serial line.
  TArrivals Collect(const std::function<void()>& deliver, const std::string& queue, std::size_t jobs,
                    std::size_t serialBytes) {
    const std::size_t listed = queue.empty() ? 0 : Cupsd.Jobs(queue).size();
    const std::size_t received = Receiver.Jobs().size();
    deliver();
    TArrivals arrivals;
    arrivals.Serial = peer.TakeUntil(serialBytes, 5s);
    if (queue.empty()) return arrivals;
    EXPECT_TRUE(Cupsd.WaitUntilJobsDone(queue, listed + jobs, 30s));
    // The scheduler may call a job done before the receiver has it all.
    EXPECT_TRUE(Receiver.WaitForJobs(received + jobs, 30s));
    const std::vector<std::string> names = Cupsd.JobNames(queue);
    const std::vector<TReceivedJob> all = Receiver.Jobs();
    std::vector<Bytes> contents;
    for (std::size_t i = received; i < all.size(); ++i) {
      if (all[i].port == ports.at(queue)) contents.push_back(all[i].bytes);
    }
    EXPECT_EQ(names.size(), listed + jobs) << "no job more, no job less";
    EXPECT_EQ(contents.size(), jobs);
    for (std::size_t i = 0; i < std::min(jobs, contents.size()) && listed + i < names.size(); ++i) {
      arrivals.Jobs.push_back({queue, names[listed + i], contents[i]});
    }
    return arrivals;
  }

  TSerialPeer peer;
  TTempFolder folder;
  std::map<std::string, std::uint16_t> ports;
  std::unique_ptr<TCupsSpooler> spooler;
  std::optional<std::string> savedState;
  const Bytes receipt = Concat(RandomBytes(3000, 31), {0x0D, 0x0A});
  const Bytes black = RandomBytes(400, 32);
  const Bytes firmware = ValidFirmware(100'003);
};

TEST_F(CliAgainstWindow, EveryActionDeliversTheSameBothWays) {
  const std::string pty = peer.Path();
  const std::string receiptPath = (folder / "receipt.bin").string();
  const std::string blackPath = (folder / "sub" / "black.rtt").string();
  const std::string firmwarePath = (folder / "fw" / "firmware.bin").string();
  struct TCase {
    const char* Name;
    std::function<void(TWindow&)> Window;
    std::vector<std::string> Command;
    std::string Queue;
    std::size_t Jobs;
    std::size_t SerialBytes;
  };
  const auto click = [](TControlId button) { return [button](TWindow& w) { w.form.Click(button); }; };
  const TCase cases[] = {
      {"firmware",
       [&](TWindow& w) {
         w.view.FileChoices = {firmwarePath};
         w.form.Click(btnChoseFW);
         w.form.Click(btnUpdateFW);
       },
       {"firmware", "--queue", "q1-firmware", firmwarePath}, "q1-firmware", 1, 0},
      {"parallel print test", click(btnLPTTest), {"print", "--queue", "q2-parallel", receiptPath}, "q2-parallel", 1, 0},
      {"USB print test", click(btnUSBTest), {"print", "--test", "usb", "--queue", "q3-usb", receiptPath}, "q3-usb", 1,
       0},
      {"network print test", click(btnETHTest), {"print", "--test", "network", "--queue", "q4-network", receiptPath},
       "q4-network", 1, 0},
      {"black-block test", click(btnBlackBlock_Test),
       {"print", "--test", "black-block", "--queue", "q1-firmware", blackPath}, "q1-firmware", 1, 0},
      {"serial print test",
       [](TWindow& w) {
         w.Select(cbbBaudrate, "115200");
         w.form.Click(btnCOM);
       },
       {"serial", "--port", pty, "--baud", "115200", receiptPath}, "", 0, 3002},
      {"feed", click(btnFeed), {"feed", "--port", pty, "--queue", "q1-firmware"}, "q1-firmware", 1, 2},
      {"buzzer", click(btnBuzzer), {"buzzer", "--port", pty, "--queue", "q1-firmware"}, "q1-firmware", 1, 4},
      {"cutter", click(btnCutter), {"cutter", "--port", pty, "--queue", "q1-firmware"}, "q1-firmware", 1, 2},
      {"drawer",
       [](TWindow& w) {
         w.Select(cbbBaudrate, "9600");
         w.form.Click(btnDrawer);
       },
       {"drawer", "--port", pty, "--baud", "9600", "--queue", "q1-firmware"}, "q1-firmware", 1, 5},
      {"factory parameters at their start-up values", click(btnSBaseSet), {"factory", "--queue", "q1-firmware"},
       "q1-firmware", 3, 0},
      {"factory parameters, every control changed",
       [](TWindow& w) {
         w.Select(cbbCPBR, "1200");
         w.Select(cbbCPPARITY, "EVEN");
         w.Select(cbbFont, "FONT-C");
         w.Select(cbbDesity, "加深");
         w.Select(cbbCHS, "40");
         w.Select(cbbCodePage, "Cp874");
         w.view.SetChecked(chkCutter, false);
         w.view.SetChecked(chkBuzzer, false);
         w.view.SetChecked(chkDrawer, false);
         w.view.SetChecked(chkReprint, true);
         w.view.SetChecked(chkBAP, true);
         w.form.Click(btnSBaseSet);
       },
       {"factory", "--queue", "q1-firmware", "--baud", "1200", "--parity", "even", "--font", "C", "--density",
        "darker", "--chars", "40", "--code-page", "47", "--no-cutter", "--no-buzzer", "--no-drawer", "--reprint",
        "--beep-after-print"},
       "q1-firmware", 3, 0},
      {"factory parameters, some controls changed",
       [](TWindow& w) {
         w.Select(cbbCPBR, "4800");
         w.Select(cbbCodePage, "CP862 [Hebrew]");
         w.view.SetChecked(chkBuzzer, false);
         w.form.Click(btnSBaseSet);
       },
       {"factory", "--queue", "q1-firmware", "--baud", "4800", "--code-page", "CP862", "--no-buzzer"}, "q1-firmware",
       3, 0},
      {"counted cutter test at its start-up count", click(btnTest_Cutter), {"cutter-test", "--queue", "q1-firmware"},
       "q1-firmware", 1, 0},
      {"counted cutter test, 500 cuts",
       [](TWindow& w) {
         w.Select(cbbCutterTimes, "500");
         w.form.Click(btnTest_Cutter);
       },
       {"cutter-test", "--queue", "q1-firmware", "--count", "500"}, "q1-firmware", 1, 0},
      {"restart",
       [](TWindow& w) {
         w.view.QuestionAnswers = {true};
         w.form.Click(btnReset);
       },
       {"restart", "--queue", "q1-firmware"}, "q1-firmware", 1, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TArrivals byWindow = Collect(
        [&] {
          TWindow window(*spooler, folder.Path(), pty);
          c.Window(window);
          window.Settle();
        },
        c.Queue, c.Jobs, c.SerialBytes);
    std::string output;
    const TArrivals byCommand = Collect([&] { EXPECT_EQ(Command(c.Command, output), 0) << output; }, c.Queue,
                                        c.Jobs, c.SerialBytes);
    EXPECT_EQ(byWindow.Jobs.size(), c.Jobs);
    EXPECT_EQ(byWindow.Serial.size(), c.SerialBytes);
    EXPECT_EQ(byCommand.Jobs, byWindow.Jobs);
    EXPECT_EQ(byCommand.Serial, byWindow.Serial);
    EXPECT_TRUE(peer.TakeUntil(1, 100ms).empty()) << "nothing more on the serial line";
  }
}

// A firmware download behind a slow spooler (a link that takes 2 MiB in about eight
// seconds) is stopped while it is being handed over.
class CliStoppedDuringADownload : public CliAgainstWindow {
 protected:
  void SetUp() override {
    CliAgainstWindow::SetUp();
    if (IsSkipped()) return;
    WriteFile(folder / "big.bin", bigFirmware);
    proxy = std::make_unique<TSlowSocketProxy>(folder / "slow.sock", Cupsd.SocketPath(), 256 * 1024);
  }
  // Starts the download through the slow link and returns once a part of it is with the
  // spooler, the rest still to come.
  void StartDownload() {
    const char* server = std::getenv("CUPS_SERVER");
    const std::string direct = server != nullptr ? server : "";
    setenv("CUPS_SERVER", proxy->Path().c_str(), 1);
    cli.Start({TALVEN_CLI_PATH, "firmware", "--queue", "q1-firmware", "--json", (folder / "big.bin").string()},
              (folder / "out.txt").string(), (folder / "err.txt").string());
    setenv("CUPS_SERVER", direct.c_str(), 1);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (proxy->Relayed() < 300'000 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_GE(proxy->Relayed(), 300'000u) << "the download did not start";
    ASSERT_LT(proxy->Relayed(), bigFirmware.size()) << "the link is not slow enough for the test";
  }
  int ExitStatus() {
    const int status = cli.Wait();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The station log's lines of the run.
  std::vector<std::map<std::string, std::string>> LogLines() const {
    std::vector<std::map<std::string, std::string>> lines;
    std::ifstream in(folder / "cli-state" / "talven" / "station.jsonl");
    for (std::string text; std::getline(in, text);) {
      const auto line = ParseFlatObject(text);
      EXPECT_TRUE(line.has_value()) << text;
      if (line) lines.push_back(*line);
    }
    return lines;
  }
  std::string Read(const char* name) const {
    std::ifstream in(folder / name);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  const Bytes bigFirmware = ValidFirmware(2 * 1024 * 1024);
  std::unique_ptr<TSlowSocketProxy> proxy;
  TChildProcess cli;
};

// Ctrl-C: the image being handed over still goes out whole (half a firmware image is
// worse than a whole one), and the report and the station log say so.
TEST_F(CliStoppedDuringADownload, AStopFinishesTheImageBeingHandedOverAndSaysSo) {
  StartDownload();
  cli.Signal(SIGINT);
  EXPECT_EQ(ExitStatus(), 130) << Read("err.txt");
  ASSERT_TRUE(Receiver.WaitForJobs(1, 60s));
  EXPECT_EQ(Receiver.Jobs()[0].bytes.size(), bigFirmware.size() + 6) << "the printer got the whole image";
  const std::string output = Read("out.txt");
  const QJsonObject result = QJsonDocument::fromJson(QByteArray::fromStdString(output)).object();
  const QJsonObject delivery = result["deliveries"].toArray().at(0).toObject();
  EXPECT_EQ(delivery["outcome"].toString(), "sent") << output;
  EXPECT_EQ(delivery["bytes"].toInteger(), static_cast<qint64>(bigFirmware.size() + 6));
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), 1u) << "one job, one line: it ended as it was handed over";
  EXPECT_EQ(lines[0].at("outcome"), "sent");
  EXPECT_EQ(lines[0].at("final"), "true");
  EXPECT_EQ(lines[0].at("bytes"), std::to_string(bigFirmware.size() + 6));
}

// SIGTERM twice: the download is given up, and the record says how far it came.
TEST_F(CliStoppedDuringADownload, ASecondStopGivesTheImageUpAndTheRecordSaysSo) {
  StartDownload();
  cli.Signal(SIGTERM);
  std::this_thread::sleep_for(200ms);
  cli.Signal(SIGTERM);
  EXPECT_EQ(ExitStatus(), 130) << Read("err.txt");
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("outcome"), "failed");
  EXPECT_EQ(lines[0].at("final"), "true");
  EXPECT_LT(std::stoull(lines[0].at("bytes")), bigFirmware.size() + 6);
  EXPECT_NE(Read("err.txt").find("更新程序 to q1-firmware"), std::string::npos) << Read("err.txt");
}

// The real program, its output on a full disk: not a success.
TEST_F(CliAgainstWindow, ARunWhoseOutputCannotBeWrittenFails) {
  const std::string errors = (folder / "errors.txt").string();
  const int status = RunProgram({TALVEN_CLI_PATH, "list", "files", "--json"}, "/dev/full", errors);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream in(errors);
  const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(said, "talven-cli: cannot write the output: No space left on device\n");
}

// --wait: the exit status follows the spooler's last word on the job.
TEST_F(CliAgainstWindow, WaitEndsWithWhatTheSpoolerSaysOfTheJob) {
  const std::string receiptPath = (folder / "receipt.bin").string();
  std::string output;
  EXPECT_EQ(Command({"print", "--queue", "q2-parallel", "--wait", receiptPath}, output), 0) << output;
  EXPECT_NE(output.find("并口打印 to q2-parallel: 3007 of 3007 bytes, spooler job "), std::string::npos) << output;
  EXPECT_NE(output.find(", completed\n"), std::string::npos) << output;
  ASSERT_TRUE(Receiver.WaitForJobs(1, 30s));

  Receiver.Stop();  // the printer is switched off: the job waits, then is aborted
  EXPECT_EQ(Command({"restart", "--queue", "q1-firmware", "--wait", "--timeout", "1"}, output), 6) << output;
  EXPECT_NE(output.find("talven-cli: Reset_Printer to q1-firmware (spooler job "), std::string::npos) << output;
  EXPECT_NE(output.find("): still-waiting"), std::string::npos) << output;
  EXPECT_EQ(Command({"restart", "--queue", "q1-firmware", "--wait", "--json"}, output), 6) << output;
  const std::string json = output.substr(output.find('{'));
  const QJsonObject result = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
  const QString outcome = result["deliveries"].toArray().at(0).toObject()["outcome"].toString();
  EXPECT_TRUE(outcome == "aborted" || outcome == "stopped") << json;
  EXPECT_EQ(result["status"].toInt(), 6);

  Cupsd.Stop();
  EXPECT_EQ(Command({"restart", "--queue", "q1-firmware"}, output), 5) << output;
  EXPECT_EQ(output, "talven-cli: cannot reach the print spooler (no print scheduler at " + Cupsd.SocketPath() + ")\n");
}

}  // namespace
}  // namespace talven::test
