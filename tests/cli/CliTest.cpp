// talven-cli in-process, on the spooler double and a pseudo-terminal: what it accepts,
// what it refuses before sending anything, its exit statuses, its output and its log.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/StationPorts.h"
#include "app/cli/CliArguments.h"
#include "app/cli/CliChoices.h"
#include "app/cli/CliRun.h"
#include "app/cli/CliStatus.h"
#include "tests/cli/SerialPeer.h"
#include "tests/firmware/FirmwareFileMaker.h"
#include "tests/support/FlatJson.h"
#include "tests/support/RecordingSpooler.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestBytes.h"

namespace talven::test {
namespace {

using cli::Code;
using cli::TExitStatus;
using Bytes = std::vector<std::uint8_t>;

// ---- arguments and choices -------------------------------------------------------------

TEST(CliArguments, LongOptionsFlagsAndPositionals) {
  const cli::TOptionSpec options[] = {{"queue", "QUEUE", ""}, {"wait", "", ""}};
  const std::vector<std::string> args = {"--queue", "q1", "file.bin", "--wait", "--", "--odd"};
  const cli::TArguments parsed = cli::ParseArguments("print", options, args);
  EXPECT_EQ(parsed.Value("queue"), "q1");
  EXPECT_TRUE(parsed.Has("wait"));
  EXPECT_EQ(parsed.Positionals, (std::vector<std::string>{"file.bin", "--odd"}));
  const std::vector<std::string> joined = {"--queue=a=b", "-h"};
  const cli::TArguments second = cli::ParseArguments("print", options, joined);
  EXPECT_EQ(second.Value("queue"), "a=b");
  EXPECT_TRUE(second.Has("help"));
}

TEST(CliArguments, MistakesAreUsageErrorsNamingTheArgument) {
  const cli::TOptionSpec options[] = {{"queue", "QUEUE", ""}, {"wait", "", ""}};
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--colour"}, "unknown option --colour"},
      {{"-q"}, "unknown option -q"},
      {{"--queue"}, "--queue needs a value"},
      {{"--wait=yes"}, "--wait takes no value"},
      {{"--queue", "a", "--queue", "b"}, "--queue given twice"},
  };
  for (const auto& [args, text] : cases) {
    try {
      cli::ParseArguments("print", options, args);
      ADD_FAILURE() << text;
    } catch (const cli::ECliError& error) {
      EXPECT_EQ(error.Status(), TExitStatus::Usage);
      EXPECT_TRUE(std::string(error.what()).starts_with(text)) << error.what();
    }
  }
}

TEST(CliChoices, CodePageByNumberNameOrFirstWord) {
  const std::pair<const char*, std::size_t> cases[] = {
      {"255", 0},  {"47", 48},         {"15", 16},  {"CHINESE", 0},
      {"cp874", 48}, {"CP437", 5},     {"Iran", 15}, {"Iran II", 21},
      {"ISO-8859-15", 45}, {"CP858 Multilingual Latin Ⅰ+Euro)", 20},
  };
  for (const auto& [text, row] : cases) EXPECT_EQ(cli::PickCodePage(text), row) << text;
  for (const char* text : {"11", "256", "", "CP", "Latin", "ISO-8859"}) {
    EXPECT_THROW(cli::PickCodePage(text), cli::ECliError) << text;
  }
}

TEST(CliChoices, ListItemsAsTheWindowOffersThem) {
  EXPECT_EQ(cli::PickSerialBaudRate("115200"), 115200u);
  EXPECT_EQ(cli::PickItem(TControlId::cbbCPBR, "baud", "1200"), 6);
  const cli::TAlias fonts[] = {{"A", 0}, {"B", 1}, {"C", 2}};
  EXPECT_EQ(cli::PickItem(TControlId::cbbFont, "font", "font-c", fonts), 2);
  EXPECT_EQ(cli::PickItem(TControlId::cbbFont, "font", "b", fonts), 1);
  EXPECT_EQ(cli::PickItem(TControlId::cbbDesity, "density", "加深"), 1);
  try {
    cli::PickSerialBaudRate("4800");  // the printer's parameter list has it, the port's does not
    ADD_FAILURE();
  } catch (const cli::ECliError& error) {
    EXPECT_EQ(std::string(error.what()),
              "unknown value \"4800\" for --baud (choose from: 9600, 19200, 38400, 57600, 115200)");
  }
}

// ---- whole runs on the doubles -----------------------------------------------------------

class CliRun : public ::testing::Test {
 protected:
  CliRun() {
    spooler.Queues = {"q1-firmware", "q2-parallel"};
    environment.StationSpooler = &spooler;
    environment.ListSerialPorts = [this](std::vector<TSerialPortName>& ports) {
      ports = {{"ttyPEER", peer.Path()}};
    };
    environment.ProgramDirectory = folder / "program";
    environment.StationLogFolder = folder / "state";
    environment.Stops = &stops;
    WriteFile(folder / "program" / "samples" / "receipt.bin", receipt);
    WriteFile(folder / "program" / "black.rtt", black);
  }
  int Run(const std::vector<std::string>& args) {
    out.str("");
    err.str("");
    return cli::RunCli(args, environment, out, err);
  }
  bool SpoolerOpened() const {
    return std::any_of(spooler.Calls.begin(), spooler.Calls.end(),
                       [](const std::string& call) { return call.starts_with("Open("); });
  }
  std::string File(const char* name, const Bytes& bytes) { return WriteFile(folder / name, bytes).string(); }
  QJsonObject JsonOut() const {
    const std::string text = out.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.object();
  }

  TRecordingSpooler spooler;
  TSerialPeer peer;
  TTempFolder folder;
  std::atomic<int> stops{0};
  cli::TCliEnvironment environment;
  std::ostringstream out;
  std::ostringstream err;
  const Bytes receipt = RandomBytes(1000, 11);
  const Bytes black = RandomBytes(64, 12);
};

// Whatever is wrong, one line says what, the status says which kind, and nothing goes out.
TEST_F(CliRun, BadInputSendsNothing) {
  Bytes badSum = test_files::MakeFirmware(4096);
  badSum[100] ^= 0x08;
  Bytes badLength = test_files::MakeFirmware(4096);
  badLength.push_back(0);
  const std::string shortFile = File("short.bin", Bytes(255, 0));
  const std::string badSumFile = File("badsum.bin", badSum);
  const std::string badLengthFile = File("badlength.bin", badLength);
  const std::string good = File("good.bin", test_files::MakeFirmware(512));
  const std::string fifo = (folder / "fifo.bin").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string directory = (folder / "program").string();
  const std::string missing = (folder / "missing.bin").string();

  struct TCase {
    std::vector<std::string> Args;
    TExitStatus Status;
    std::string Says;
  };
  const TCase cases[] = {
      {{"firmware", "--queue", "q1-firmware", shortFile}, TExitStatus::InvalidFirmware, "shorter than 256 bytes"},
      {{"firmware", "--queue", "q1-firmware", badLengthFile}, TExitStatus::InvalidFirmware,
       "length field does not match the size"},
      {{"firmware", "--queue", "q1-firmware", badSumFile}, TExitStatus::InvalidFirmware, "word sum is not zero"},
      {{"firmware", "--queue", "q1-firmware", directory}, TExitStatus::Usage, "Is a directory"},
      {{"firmware", "--queue", "q1-firmware", fifo}, TExitStatus::Usage, "Not a regular file"},
      {{"firmware", "--queue", "q1-firmware", missing}, TExitStatus::Usage, "No such file or directory"},
      {{"firmware", "--queue", "nowhere", good}, TExitStatus::UnknownTarget, "no queue \"nowhere\""},
      {{"firmware", good}, TExitStatus::Usage, "--queue is required"},
      {{"print", "--queue", "q2-parallel", fifo}, TExitStatus::Usage, "Not a regular file"},
      {{"print", "--queue", "q2-parallel", directory}, TExitStatus::Usage, "Is a directory"},
      {{"print", "--queue", "q2-parallel", "--test", "serial", good}, TExitStatus::Usage,
       "unknown value \"serial\" for --test"},
      {{"print", "--queue", "q2-parallel", "--job-name", "a\nb", good}, TExitStatus::Usage, "--job-name must be"},
      {{"print", "--queue", "q2-parallel", "--job-name", "\xC3(", good}, TExitStatus::Usage, "--job-name must be"},
      {{"print", "--queue", "q2-parallel", good, good}, TExitStatus::Usage, "one FILE only"},
      {{"print", "--queue", "q2-parallel", "--timeout", "5", good}, TExitStatus::Usage, "--timeout goes with --wait"},
      {{"print", "--queue", "q2-parallel", "--wait", "--timeout", "0", good}, TExitStatus::Usage, "--timeout takes"},
      {{"serial", "--port", "ttyPEER", "--baud", "4800", good}, TExitStatus::Usage, "for --baud (choose from"},
      {{"serial", "--port", "ttyPEER", "--baud", "19200x", good}, TExitStatus::Usage, "for --baud"},
      {{"serial", "--port", "ttyNONE", good}, TExitStatus::UnknownTarget, "no serial port \"ttyNONE\""},
      {{"serial", "--port", missing, good}, TExitStatus::UnknownTarget, "no such device"},
      {{"serial", "--port", good, good}, TExitStatus::UnknownTarget, "is not a serial port"},
      {{"serial", "--port", "ttyPEER", fifo}, TExitStatus::Usage, "Not a regular file"},
      {{"feed"}, TExitStatus::Usage, "give --port, --queue or both"},
      {{"feed", "--queue", "q1-firmware", "--baud", "9600"}, TExitStatus::Usage, "--baud goes with --port"},
      {{"drawer", "--port", "ttyPEER", "--queue", "nowhere"}, TExitStatus::UnknownTarget, "no queue"},
      {{"factory", "--queue", "q1-firmware", "--font", "D"}, TExitStatus::Usage, "for --font"},
      {{"factory", "--queue", "q1-firmware", "--code-page", "CP999"}, TExitStatus::Usage, "unknown code page"},
      {{"factory", "--queue", "q1-firmware", "--cutter", "--no-cutter"}, TExitStatus::Usage, "contradict"},
      {{"factory", "--queue", "q1-firmware", "--baud", "2400"}, TExitStatus::Usage, "for --baud"},
      {{"cutter-test", "--queue", "q1-firmware", "--count", "7"}, TExitStatus::Usage, "for --count"},
      {{"restart", "--queue", ""}, TExitStatus::Usage, "--queue is empty"},
      {{"restart", "--queue", "q1-firmware", "now"}, TExitStatus::Usage, "unexpected argument"},
      {{"restart", "--force"}, TExitStatus::Usage, "unknown option --force"},
      {{"reboot"}, TExitStatus::Usage, "unknown command \"reboot\""},
  };
  for (const TCase& c : cases) {
    const std::string shown = c.Args[0] + " " + c.Says;
    EXPECT_EQ(Run(c.Args), Code(c.Status)) << shown << "\n" << err.str();
    const std::string text = err.str();
    EXPECT_NE(text.find(c.Says), std::string::npos) << shown << "\n" << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << "one line: " << text;
    EXPECT_TRUE(text.starts_with("talven-cli: ")) << text;
    EXPECT_FALSE(SpoolerOpened()) << shown;
    EXPECT_TRUE(peer.Take().empty()) << shown;
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "state" / "station.jsonl")) << "nothing sent, nothing logged";
}

TEST_F(CliRun, HelpForTheProgramAndEachCommand) {
  EXPECT_EQ(Run({"--help"}), 0);
  const std::string program = out.str();
  for (const char* command : {"list", "firmware", "print", "serial", "feed", "buzzer", "cutter", "drawer", "factory",
                              "cutter-test", "restart"}) {
    EXPECT_NE(program.find(std::string("\n  ") + command + " "), std::string::npos) << command;
    EXPECT_EQ(Run({command, "--help"}), 0) << command;
    EXPECT_TRUE(out.str().starts_with(std::string("Usage: talven-cli ") + command + " ")) << out.str();
    EXPECT_NE(out.str().find("Exit status:"), std::string::npos);
    EXPECT_TRUE(err.str().empty());
  }
  EXPECT_EQ(Run({}), Code(TExitStatus::Usage)) << "no command";
  EXPECT_FALSE(SpoolerOpened());
}

TEST_F(CliRun, ATestFileByTheNameTheWindowListsItUnder) {
  EXPECT_EQ(Run({"print", "--queue", "q2-parallel", "receipt.bin"}), 0) << err.str();
  EXPECT_EQ(Run({"print", "--queue", "q1-firmware", "--test", "black-block", "black.rtt"}), 0) << err.str();
  ASSERT_EQ(spooler.Jobs.size(), 2u);
  Bytes expected = receipt;
  expected.insert(expected.end(), {0x1B, 0x70, 0x00, 0x80, 0x80});
  EXPECT_EQ(spooler.Jobs[0].Bytes, expected);
  EXPECT_EQ(spooler.Jobs[0].Name, "并口打印");
  EXPECT_EQ(spooler.Jobs[1].Name, "黑块测试");
  EXPECT_EQ(spooler.Jobs[1].Queue, "q1-firmware");
  // Only its own kind: a *.rtt name is no print file.
  EXPECT_EQ(Run({"print", "--queue", "q2-parallel", "black.rtt"}), Code(TExitStatus::Usage));
}

// Installed as the package lays it out: the station's folder after the program's own,
// in the list and for a file given by name.
TEST_F(CliRun, TheStationFolderFollowsTheProgramsOwn) {
  const std::filesystem::path program = folder / "root/usr/lib/talven";
  const std::filesystem::path station = folder / "root/var/lib/talven/tests";
  environment.ProgramDirectory = program;
  WriteFile(program / "samples/receipt.bin", receipt);
  WriteFile(station / "receipt.bin", {0x03});
  WriteFile(station / "sub/line7.bin", {0x04});
  WriteFile(station / "line7.rtt", {0x05});

  EXPECT_EQ(Run({"list", "files", "--json"}), 0) << err.str();
  const QJsonObject listed = JsonOut();
  std::vector<std::string> paths;
  for (const auto& file : listed["test_files"].toArray()) {
    paths.push_back(file.toObject()["path"].toString().toStdString());
  }
  EXPECT_EQ(paths, (std::vector<std::string>{(program / "samples/receipt.bin").string(),
                                             (station / "receipt.bin").string(), (station / "sub/line7.bin").string()}));
  ASSERT_EQ(listed["black_block_files"].toArray().size(), 1);
  EXPECT_EQ(listed["black_block_files"].toArray().at(0).toObject()["path"].toString().toStdString(),
            (station / "line7.rtt").string());

  EXPECT_EQ(Run({"print", "--queue", "q2-parallel", "line7.bin"}), 0) << err.str();
  EXPECT_EQ(Run({"print", "--queue", "q2-parallel", "receipt.bin"}), 0) << err.str();
  EXPECT_EQ(Run({"print", "--queue", "q2-parallel", (station / "receipt.bin").string()}), 0) << err.str();
  ASSERT_EQ(spooler.Jobs.size(), 3u);
  const Bytes kick{0x1B, 0x70, 0x00, 0x80, 0x80};
  const auto withKick = [&kick](Bytes bytes) {
    bytes.insert(bytes.end(), kick.begin(), kick.end());
    return bytes;
  };
  EXPECT_EQ(spooler.Jobs[0].Bytes, withKick({0x04}));
  EXPECT_EQ(spooler.Jobs[1].Bytes, withKick(receipt)) << "a name in both folders is the program's";
  EXPECT_EQ(spooler.Jobs[2].Bytes, withKick({0x03})) << "the station's is reached by its path";
}

TEST_F(CliRun, TheSpoolersFailuresAreFailedTransfers) {
  const std::string file = File("a.bin", {0x41});
  spooler.FailStartDoc = true;
  EXPECT_EQ(Run({"print", "--queue", "q2-parallel", file}), Code(TExitStatus::TransferFailed));
  EXPECT_NE(err.str().find("并口打印 to q2-parallel: failed: the job could not be handed over"), std::string::npos)
      << err.str();
  spooler.FailStartDoc = false;
  spooler.ShortWriteAt = 0;
  spooler.ShortWriteTake = 1;
  EXPECT_EQ(Run({"cutter-test", "--queue", "q1-firmware"}), Code(TExitStatus::TransferFailed));
  EXPECT_NE(err.str().find("the spooler took only part of the job"), std::string::npos) << err.str();
  spooler.ShortWriteAt.reset();
  // Listed at the check, gone when the job opens it.
  struct TVanishingQueueSpooler : TRecordingSpooler {
    std::vector<std::string> ListQueues() override { return {"gone"}; }
  } vanishing;
  environment.StationSpooler = &vanishing;
  EXPECT_EQ(Run({"restart", "--queue", "gone"}), Code(TExitStatus::TransferFailed));
  EXPECT_EQ(err.str(), "talven-cli: Reset_Printer to gone: not-opened: the queue could not be opened\n");
}

// The three factory jobs go out each on its own: one that fails does not stop the others.
TEST_F(CliRun, FactoryJobsGoOutIndependentlyAndTheFirstFailureDecides) {
  spooler.ShortWriteAt = 0;
  spooler.ShortWriteTake = 0;
  spooler.ShortWriteFails = true;
  EXPECT_EQ(Run({"factory", "--queue", "q1-firmware", "--json"}), Code(TExitStatus::TransferFailed));
  EXPECT_EQ(spooler.Jobs.size(), 3u);
  const QJsonObject result = JsonOut();
  EXPECT_EQ(result["status"].toInt(), Code(TExitStatus::TransferFailed));
  const QJsonArray deliveries = result["deliveries"].toArray();
  ASSERT_EQ(deliveries.size(), 3);
  EXPECT_EQ(deliveries[0].toObject()["job_name"].toString().toStdString(), "Base Parameter");
  EXPECT_EQ(deliveries[2].toObject()["job_name"].toString().toStdString(), "BAP");
  for (const auto& delivery : deliveries) EXPECT_EQ(delivery.toObject()["outcome"].toString(), "failed");
}

TEST_F(CliRun, JsonIsOneObjectPerActionAlsoForErrors) {
  const std::string firmware = File("fw.bin", test_files::MakeFirmware(1000));
  EXPECT_EQ(Run({"firmware", "--queue", "q1-firmware", "--json", firmware}), 0) << err.str();
  QJsonObject result = JsonOut();
  EXPECT_EQ(result["command"].toString(), "firmware");
  EXPECT_EQ(result["status"].toInt(), 0);
  EXPECT_TRUE(result["valid"].toBool());
  EXPECT_EQ(result["size"].toInt(), 1000);
  const QJsonObject job = result["deliveries"].toArray().at(0).toObject();
  EXPECT_EQ(job["queue"].toString(), "q1-firmware");
  EXPECT_EQ(job["job_name"].toString().toStdString(), "更新程序");
  EXPECT_EQ(job["bytes"].toInt(), 1006);
  EXPECT_EQ(job["outcome"].toString(), "sent");
  EXPECT_EQ(job["program"].toString(), "talven-cli");
  EXPECT_EQ(job["button"].toString(), "btnUpdateFW");
  EXPECT_TRUE(err.str().empty());

  Bytes bad = test_files::MakeFirmware(1000);
  bad[0] ^= 1;
  EXPECT_EQ(Run({"firmware", "--json", "--queue", "q1-firmware", File("bad.bin", bad)}),
            Code(TExitStatus::InvalidFirmware));
  result = JsonOut();
  EXPECT_EQ(result["status"].toInt(), Code(TExitStatus::InvalidFirmware));
  EXPECT_FALSE(result["valid"].toBool());
  EXPECT_EQ(result["check"].toString(), "word sum is not zero");
  EXPECT_TRUE(result["error"].toString().contains("word sum is not zero"));
  EXPECT_TRUE(result["deliveries"].toArray().isEmpty());


  EXPECT_EQ(Run({"list", "--json"}), 0);
  result = JsonOut();
  EXPECT_EQ(result["queues"].toArray().at(0).toObject()["window_selects_for"].toString(), "firmware");
  EXPECT_EQ(result["serial_ports"].toArray().at(0).toObject()["path"].toString().toStdString(), peer.Path());
  EXPECT_EQ(result["test_files"].toArray().at(0).toObject()["name"].toString(), "receipt.bin");
  EXPECT_EQ(result["black_block_files"].toArray().at(0).toObject()["name"].toString(), "black.rtt");
}

// The options are parsed once, and that parse decides between JSON and text: "--json"
// given as a value is that value, and an error of the parse itself is said as text.
TEST_F(CliRun, TheOneParseOfTheOptionsDecidesJsonOrText) {
  EXPECT_EQ(Run({"restart", "--queue", "--json"}), Code(TExitStatus::UnknownTarget));
  EXPECT_EQ(out.str(), "") << "\"--json\" is the queue's name here";
  EXPECT_NE(err.str().find("no queue \"--json\" on this station"), std::string::npos) << err.str();
  EXPECT_FALSE(SpoolerOpened());

  EXPECT_EQ(Run({"print", "--json", "--colour"}), Code(TExitStatus::Usage));
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "talven-cli: unknown option --colour (see: talven-cli print --help)\n");
}

// A result that cannot be written (stdout on a full disk) fails the run, said once on
// stderr; a run that failed already keeps its own status.
TEST_F(CliRun, AResultThatCannotBeWrittenFailsTheRun) {
  struct TFull final : std::streambuf {
    int overflow(int) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
  } full;
  std::ostream unwritable(&full);
  err.str("");
  EXPECT_EQ(cli::RunCli(std::vector<std::string>{"list", "files", "--json"}, environment, unwritable, err), Code(TExitStatus::Internal));
  EXPECT_EQ(err.str(), "talven-cli: cannot write the output\n");
  err.str("");
  EXPECT_EQ(cli::RunCli(std::vector<std::string>{"restart", "--queue", "nowhere", "--json"}, environment, unwritable, err),
            Code(TExitStatus::UnknownTarget));
  EXPECT_NE(err.str().find("talven-cli: cannot write the output\n"), std::string::npos) << err.str();
}

TEST_F(CliRun, CheckOnlySaysWhetherTheFirmwareIsValidAndSendsNothing) {
  const std::string firmware = File("fw.bin", test_files::MakeFirmware(256));
  EXPECT_EQ(Run({"firmware", "--check-only", firmware}), 0) << err.str();
  EXPECT_NE(out.str().find(": valid, 256 bytes, sha256 "), std::string::npos) << out.str();
  EXPECT_EQ(Run({"firmware", "--check-only", File("short.bin", Bytes(300, 0))}), Code(TExitStatus::InvalidFirmware));
  EXPECT_EQ(Run({"firmware", "--check-only", "--queue", "q1-firmware", firmware}), Code(TExitStatus::Usage));
  EXPECT_FALSE(SpoolerOpened());
}

// Each run leaves its lines in the station log, marked as the command's.
TEST_F(CliRun, DeliveriesGoToTheStationLog) {
  EXPECT_EQ(Run({"drawer", "--port", "ttyPEER", "--queue", "q1-firmware"}), 0) << err.str();
  EXPECT_EQ(peer.TakeUntil(5, std::chrono::seconds(5)), (Bytes{0x1B, 0x70, 0x00, 0x80, 0x80}));
  std::ifstream log(folder / "state" / "station.jsonl");
  std::vector<std::map<std::string, std::string>> lines;
  for (std::string text; std::getline(log, text);) {
    const auto line = ParseFlatObject(text);
    ASSERT_TRUE(line.has_value()) << text;
    lines.push_back(*line);
  }
  // The command over the port gets a start and an end line, as every serial delivery.
  ASSERT_EQ(lines.size(), 3u);
  for (std::size_t i : {0u, 1u}) {
    EXPECT_EQ(lines[i].at("interface"), "serial");
    EXPECT_EQ(lines[i].at("port"), "ttyPEER");
    EXPECT_EQ(lines[i].at("job_name"), "钱箱测试");
    EXPECT_EQ(lines[i].at("job"), lines[0].at("job"));
  }
  EXPECT_FALSE(lines[0].contains("final"));
  EXPECT_EQ(lines[1].at("outcome"), "all-written");
  EXPECT_EQ(lines[1].at("final"), "true");
  EXPECT_EQ(lines[2].at("queue"), "q1-firmware");
  EXPECT_EQ(lines[2].at("job_name"), "Cutter_Continuous");
  EXPECT_EQ(lines[2].at("outcome"), "sent");
  EXPECT_EQ(lines[2].at("final"), "true") << "without --wait the spooler's taking it is the end";
  for (const auto& line : lines) {
    EXPECT_EQ(line.at("program"), "talven-cli");
    EXPECT_EQ(line.at("button"), "btnDrawer");
    EXPECT_EQ(line.at("run"), lines[0].at("run"));
  }
}

TEST_F(CliRun, APortHeldByAnotherProgramIsAFailedTransferAndTheQueueGetsNothing) {
  const int holder = ::open(peer.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  environment.PortTrouble = [](const std::string&) { return std::string("held by another program"); };
  EXPECT_EQ(Run({"feed", "--port", "ttyPEER", "--queue", "q1-firmware"}), Code(TExitStatus::TransferFailed));
  ::close(holder);
  EXPECT_EQ(err.str(), "talven-cli: Error opening serial port " + peer.Path() + ": held by another program\n");
  EXPECT_FALSE(SpoolerOpened()) << "as in the window: a port that fails ends the action";
}

// A serial transfer long enough to watch: the peer takes 4 KiB every 20 ms.
class CliSerialTransfer : public CliRun {
 protected:
  void StartSlowReader() {
    stopReading = false;
    received.clear();
    reader = std::thread([this] {
      while (!stopReading) {
        const Bytes more = peer.Take(4096);
        received.insert(received.end(), more.begin(), more.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  void StopReader() {
    stopReading = true;
    if (reader.joinable()) reader.join();
  }
  void TearDown() override { StopReader(); }
  std::thread reader;
  std::atomic<bool> stopReading{false};
  Bytes received;
};

TEST_F(CliSerialTransfer, ProgressShowsOnATerminalOnly) {
  const Bytes file = RandomBytes(70'000, 21);
  const std::string path = File("long.bin", file);
  for (const bool terminal : {true, false}) {
    environment.ProgressOnStderr = terminal;
    StartSlowReader();
    EXPECT_EQ(Run({"serial", "--port", "ttyPEER", "--baud", "115200", path}), 0) << err.str();
    StopReader();
    // "All written" means every byte left the port: the peer gets the whole file.
    const Bytes rest = peer.TakeUntil(file.size() - std::min(file.size(), received.size()), std::chrono::seconds(5));
    received.insert(received.end(), rest.begin(), rest.end());
    EXPECT_EQ(received.size(), file.size());
    EXPECT_TRUE(received == file) << "the bytes arrived whole and in order";
    const std::string progress = err.str();
    if (terminal) {
      EXPECT_TRUE(progress.starts_with("\r串口打印 on ttyPEER: ")) << progress;
      EXPECT_NE(progress.find(" of 70000 bytes ("), std::string::npos);
      EXPECT_TRUE(progress.ends_with("\n"));
      EXPECT_EQ(std::count(progress.begin(), progress.end(), '\n'), 1);
    } else {
      EXPECT_EQ(progress, "");
    }
    EXPECT_EQ(out.str(), "串口打印 on ttyPEER at 115200 baud: 70000 of 70000 bytes, all-written\n");
  }
}

TEST_F(CliSerialTransfer, CtrlCStopsTheTransferAndFreesThePort) {
  const std::string path = File("long.bin", RandomBytes(200'000, 22));
  // Nobody reads: the transfer stalls once the line's buffer is full.
  std::thread interrupt([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ++stops;
  });
  EXPECT_EQ(Run({"serial", "--port", "ttyPEER", "--json", path}), Code(TExitStatus::Interrupted));
  interrupt.join();
  const QJsonObject delivery = JsonOut()["deliveries"].toArray().at(0).toObject();
  EXPECT_EQ(delivery["outcome"].toString(), "stopped-by-operator");
  EXPECT_LT(delivery["bytes"].toInt(), 200'000);
  const int fd = ::open(peer.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the port is free again";
  ::close(fd);
}

TEST_F(CliSerialTransfer, APortPulledOutDuringTheTransferIsAFailedTransfer) {
  const std::string path = File("long.bin", RandomBytes(200'000, 23));
  // Nobody reads; the cable is pulled out while the transfer waits for room, once the
  // tool has the port and writes (a fixed pause pulled it before the open on a busy
  // machine).
  std::thread pull([this] {
    peer.WaitForBytes(std::chrono::seconds(60));
    peer.PullOut();
  });
  EXPECT_EQ(Run({"serial", "--port", "ttyPEER", path}), Code(TExitStatus::TransferFailed));
  pull.join();
  const std::string said = err.str();
  EXPECT_EQ(said, "talven-cli: 串口打印 on ttyPEER: port-lost: the port failed or went away during the transfer\n");
}

TEST(CliPorts, TheListThatTalvenSerialPortsNames) {
  const std::vector<TSerialPortName> ports = SerialPortsFromPaths("/dev/pts/7::/tmp/bench/ttyVPRN0");
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].Name, "7");
  EXPECT_EQ(ports[0].Path, "/dev/pts/7");
  EXPECT_EQ(ports[1].Name, "ttyVPRN0");
  EXPECT_EQ(ports[1].Path, "/tmp/bench/ttyVPRN0");
  EXPECT_TRUE(SerialPortsFromPaths("").empty());
}

}  // namespace
}  // namespace talven::test
