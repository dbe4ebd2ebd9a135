// The vprinter program as the demo and a user run it: started from an argument vector,
// fed over loopback TCP and through its serial link, stopped with SIGTERM.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

namespace talven {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Generous: other builds share this machine's two cores.
constexpr auto kEventually = 30s;

bool Eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kEventually;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

void SendJob(std::uint16_t port, const Bytes& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// Opens the serial link the way the station tool opens a port: exclusively.
int OpenPortExclusively(const fs::path& link) {
  const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) ::ioctl(fd, TIOCEXCL);
  return fd;
}

class VprinterProgramTest : public testing::Test {
 protected:
  void TearDown() override {
    printer_.Terminate();
  }

  fs::path Path(const std::string& name) const { return folder_ / name; }
  std::string Out() const { return ReadFile(Path("out.txt")); }
  std::string Json() const { return ReadFile(Path("log.jsonl")); }

  void Start(std::vector<std::string> args) {
    args.insert(args.begin(), VPRINTER_PATH);
    printer_.Start(args, Path("out.txt").string());
  }

  // The ports file appears, whole, once every interface is ready.
  std::map<std::string, std::uint16_t> WaitForPorts() {
    std::map<std::string, std::uint16_t> ports;
    EXPECT_TRUE(Eventually([&] { return fs::exists(Path("ports")); })) << Out();
    std::istringstream lines(ReadFile(Path("ports")));
    std::string name;
    unsigned port = 0;
    while (lines >> name >> port) ports[name] = static_cast<std::uint16_t>(port);
    return ports;
  }

  test::TTempFolder folder_;
  test::TChildProcess printer_;
};

TEST_F(VprinterProgramTest, LogsEachInterfacesJobsDecodedAndStopsCleanlyOnSigterm) {
  const fs::path link = Path("ttyVPRN0");
  Start({"--tcp", "parallel=0", "--tcp", "usb=0", "--serial", link.string(), "--log",
         Path("log.jsonl").string(), "--ports", Path("ports").string(), "--jobs",
         Path("jobs").string(), "--gap", "200"});
  auto ports = WaitForPorts();
  ASSERT_EQ(ports.size(), 2u) << Out();
  ASSERT_NE(ports["parallel"], ports["usb"]);
  ASSERT_TRUE(fs::is_symlink(link));

  const Bytes usbJob = {0x1B, 0x70, 0x00, 0x80, 0x80, 'H', 'i', 0x0A, 0x1D, 0x56, 0x42, 0x00};
  SendJob(ports["usb"], usbJob);
  ASSERT_TRUE(Eventually([&] { return Contains(Out(), "[usb #1] end of job, 12 bytes"); })) << Out();

  // Two serial jobs, each from an open, a write and a close like the tool's device
  // tests. The second open also shows that one opener's exclusive use does not outlive
  // its job.
  const Bytes serialJob = {0x1B, 0x40, 0x1B, 0x64, 0x03};
  int fd = OpenPortExclusively(link);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, serialJob.data(), serialJob.size()), 5);
  ::close(fd);
  ASSERT_TRUE(Eventually([&] { return Contains(Out(), "[serial #2] end of job, 5 bytes"); })) << Out();
  fd = OpenPortExclusively(link);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "\x1B\x70\x01\x10\x20", 5), 5);
  ::close(fd);
  ASSERT_TRUE(Eventually([&] { return Contains(Out(), "[serial #3] end of job, 5 bytes"); })) << Out();
  fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int exclusive = -1;
  ASSERT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << "the port stays reserved for an opener that has gone";
  ::close(fd);

  const std::string out = Out();
  for (const char* line : {
           "[usb #1] drawer kick: pin 2, on 256 ms, off 256 ms\n",
           "[usb #1] text: \"Hi\"\n",
           "[usb #1] feed 0 and partial cut\n",
           "[serial #2] initialize\n",
           "[serial #2] feed 3 lines\n",
           "[serial #3] drawer kick: pin 5, on 32 ms, off 64 ms\n",
       }) {
    EXPECT_TRUE(Contains(out, line)) << "missing " << line << "in\n" << out;
  }
  const std::string json = Json();
  for (const char* line : {
           R"({"interface":"usb","job":1,"offset":0,"kind":"drawer","text":"drawer kick: pin 2, on 256 ms, off 256 ms","raw":"1B 70 00 80 80"})",
           R"({"interface":"usb","job":1,"offset":8,"kind":"cut","text":"feed 0 and partial cut","raw":"1D 56 42 00"})",
           R"({"interface":"serial","job":2,"offset":2,"kind":"feed","text":"feed 3 lines","raw":"1B 64 03"})",
           R"({"interface":"serial","job":3,"offset":0,"kind":"drawer",)",
           R"({"interface":"usb","job":1,"kind":"end","bytes":12,)",
       }) {
    EXPECT_TRUE(Contains(json, line)) << "missing " << line << " in\n" << json;
  }
  // Each JSON line is one object.
  std::istringstream jsonLines(json);
  for (std::string line; std::getline(jsonLines, line);) {
    EXPECT_TRUE(line.front() == '{' && line.back() == '}') << line;
  }
  // Every job's bytes are kept.
  EXPECT_EQ(ReadFile(Path("jobs/0001-usb.prn")), std::string(usbJob.begin(), usbJob.end()));
  EXPECT_EQ(ReadFile(Path("jobs/0002-serial.prn")), std::string(serialJob.begin(), serialJob.end()));

  printer_.Signal(SIGTERM);
  const int status = printer_.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link outlived the printer";
  EXPECT_TRUE(Contains(Out(), "vprinter: stopped"));
}

// A job still arriving when the printer is stopped is reported with what it brought,
// like a printer switched off mid-job.
TEST_F(VprinterProgramTest, SigtermEndsASerialJobInProgress) {
  const fs::path link = Path("ttyV");
  Start({"--serial", link.string(), "--gap", "60000", "--ports", Path("ports").string()});
  WaitForPorts();
  const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "ab\x1B", 3), 3);
  ASSERT_TRUE(Eventually([&] { return Contains(Out(), "[serial #1] text: \"ab\""); })) << Out();
  printer_.Signal(SIGTERM);
  const int status = printer_.Wait();
  ::close(fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_TRUE(Contains(Out(), "[serial #1] end of job, 3 bytes")) << Out();
  EXPECT_TRUE(Contains(Out(), "[serial #1] truncated ESC")) << Out();
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

struct TRefusal {
  const char* Name;
  std::vector<std::string> Arguments;
  int ExitCode;
};

void PrintTo(const TRefusal& refusal, std::ostream* os) { *os << refusal.Name; }

class VprinterRefusesTest : public VprinterProgramTest,
                            public testing::WithParamInterface<TRefusal> {};

// Nothing is left behind, and what stood at the link's path is untouched.
TEST_P(VprinterRefusesTest, ExitsWithTheCodeAndLeavesTheFileAlone) {
  { std::ofstream(Path("occupied")) << "keep me"; }
  std::vector<std::string> args;
  for (const std::string& arg : GetParam().Arguments) {
    args.push_back(arg == "DIR" ? folder_.Path().string() : arg.starts_with("DIR/") ? Path(arg.substr(4)).string() : arg);
  }
  Start(args);
  const int status = printer_.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), GetParam().ExitCode) << Out();
  EXPECT_TRUE(Contains(Out(), "vprinter: ")) << "no reason given";
  EXPECT_EQ(ReadFile(Path("occupied")), "keep me");
  EXPECT_FALSE(fs::exists(Path("ports")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VprinterRefusesTest,
    testing::Values(
        TRefusal{"usage", {"--tcp", "9100"}, 2},
        TRefusal{"linkPathIsAFile", {"--serial", "DIR/occupied", "--ports", "DIR/ports"}, 1},
        TRefusal{"linkFolderMissing", {"--serial", "DIR/none/ttyV", "--ports", "DIR/ports"}, 1},
        TRefusal{"logFolderMissing",
                 {"--tcp", "a=0", "--log", "DIR/none/log.jsonl", "--ports", "DIR/ports"}, 1}),
    [](const testing::TestParamInfo<TRefusal>& testCase) { return std::string(testCase.param.Name); });

}  // namespace
}  // namespace talven
