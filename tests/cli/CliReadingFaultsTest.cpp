// talven-cli reading a printer that misbehaves, on the real lines: a TCP peer and a
// pseudo-terminal that answer with bytes that never make an answer (an endless flood, a
// byte at a time), a name server that never answers, a host name nobody knows, a port
// where nothing listens, a device that is no serial port, a port another program holds.
// Each reading ends at its bound or at the first Ctrl-C, says which fault it met, and
// keeps its station-log line short.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <fstream>
#include <optional>
#include <sstream>

#include "tests/support/ChildProcess.h"
#include "tests/support/FlatJson.h"
#include "tests/support/MisbehavingPeer.h"
#include "tests/support/TempFolder.h"
#include "tests/vprinter/VprinterHarness.h"

namespace talven::test {
namespace {

using TJson = std::map<std::string, std::string>;

struct TEnded {
  int Status = -1;  // exit status; -1 when it had to be killed
  std::string Out;
  std::string Err;
};

class CliReadingFaults : public testing::Test {
 protected:
  void SetUp() override { state_ = folder_.Path() / "state"; }

  std::vector<std::string> Cli(std::vector<std::string> args) const {
    args.insert(args.begin(), TALVEN_CLI_PATH);
    return args;
  }

  // Starts `argv` with the station log in the test's folder; `signalAfter`: SIGINT once
  // `ready` holds. A run that has not ended 30 s after its start (or its signal) is
  // killed: the fault under test is a reading that never ends.
  TEnded Run(const std::vector<std::string>& argv, std::function<bool()> ready = {}) {
    setenv("XDG_STATE_HOME", state_.c_str(), 1);
    const std::string out = (folder_.Path() / "out.txt").string();
    const std::string err = (folder_.Path() / "err.txt").string();
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    TChildProcess child;
    child.Start(argv, out, err);
    if (ready) {
      EXPECT_TRUE(Eventually(ready)) << "the reading never began";
      child.Signal(SIGINT);
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::optional<int> status;
    while (!(status = child.Poll()) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    TEnded ended;
    if (!status) {
      ADD_FAILURE() << "still running 30 s on";
      child.Terminate(100ms);
    } else if (WIFEXITED(*status)) {
      ended.Status = WEXITSTATUS(*status);
    }
    ended.Out = ReadWholeFile(out);
    ended.Err = ReadWholeFile(err);
    return ended;
  }

  TJson JsonOf(const std::string& out) const {
    TJson json;
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
    for (auto member = object.begin(); member != object.end(); ++member) {
      const QJsonValue value = member.value();
      if (value.isString()) json[member.key().toStdString()] = value.toString().toStdString();
      if (value.isDouble()) json[member.key().toStdString()] = std::to_string(value.toInteger());
      if (value.isBool()) json[member.key().toStdString()] = value.toBool() ? "true" : "false";
    }
    return json;
  }

  // The station log's reading lines, whole.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadWholeFile(state_ / "talven" / "station.jsonl"));
    for (std::string line; std::getline(in, line);) {
      if (Contains(line, "\"kind\":\"status\"")) lines.push_back(line);
    }
    return lines;
  }

  TTempFolder folder_;
  std::filesystem::path state_;
};

// The flood and the drip, on TCP and on a pseudo-terminal: each reading ends at its
// bound with "not a printer's answer" and the count of what came, and its log line shows
// a bounded part of it.
TEST_F(CliReadingFaults, ALineThatNeverStopsSendingEndsAtTheBound) {
  struct TCase {
    const char* Name;
    TMisbehaviour Behaviour;
    bool Serial;
    std::uint64_t AtLeast;  // bytes the reading must have counted
  };
  const TCase cases[] = {
      {"flood over TCP", {{0x10, 0x00, 0x00, 0x00}, 4096, 0ms}, false, 4096},
      {"drip over TCP", {{0x10, 0x00, 0x00, 0x00}, 1, 40ms}, false, 3},
      {"flood over a pseudo-terminal", {{0x10, 0x00, 0x00, 0x00}, 4096, 0ms}, true, 4096},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::optional<TMisbehavingTcpPeer> tcp;
    std::optional<TFloodingPty> pty;
    std::vector<std::string> args{"status", "--answer-timeout", "500", "--json"};
    if (c.Serial) {
      pty.emplace(c.Behaviour);
      args.insert(args.end(), {"--port", pty->Path()});
    } else {
      tcp.emplace(c.Behaviour);
      args.insert(args.end(), {"--host", tcp->Address()});
    }
    const std::size_t before = LogLines().size();
    const TEnded run = Run(Cli(args));
    EXPECT_EQ(run.Status, 8) << run.Out << run.Err;
    const TJson json = JsonOf(run.Out);
    EXPECT_EQ(json.count("outcome") ? json.at("outcome") : "", "bad-answer") << run.Out;
    EXPECT_EQ(json.count("cause") ? json.at("cause") : "", "not-a-printer") << run.Out;
    ASSERT_TRUE(json.count("answer_bytes")) << run.Out;
    EXPECT_GE(std::stoull(json.at("answer_bytes")), c.AtLeast);
    EXPECT_TRUE(Contains(run.Err, "not a printer's answer to 10 04 01")) << run.Err;
    EXPECT_TRUE(Contains(run.Err, "no whole answer within 500 ms")) << run.Err;
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_LT(lines.back().size(), 2048u) << "the log keeps a bounded part of what came";
    EXPECT_TRUE(Contains(lines.back(), "\"answer_bytes\":")) << lines.back();
  }
}

// One Ctrl-C ends a reading whose bound lies far ahead, while the line still floods.
TEST_F(CliReadingFaults, OneCtrlCEndsAReadingOfALineThatFloods) {
  TMisbehavingTcpPeer peer({{0x10, 0x00, 0x00, 0x00}, 4096, 0ms});
  const TEnded run = Run(Cli({"status", "--host", peer.Address(), "--answer-timeout", "60000"}),
                         [&] { return peer.Sent() > 64 * 1024; });
  EXPECT_EQ(run.Status, 130) << run.Out << run.Err;
  EXPECT_TRUE(Contains(run.Err, "interrupted")) << run.Err;
  ASSERT_FALSE(LogLines().empty());
  EXPECT_TRUE(Contains(LogLines().back(), "\"outcome\":\"stopped\"")) << LogLines().back();
}

// Where nothing listens, what is no serial port, what another program holds: each says
// which, with its own exit status.
TEST_F(CliReadingFaults, EachPathThatCannotAnswerSaysWhy) {
  // A port on the loopback address that nothing listens on.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);
  const std::string closed = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  // A pseudo-terminal another program holds, as the serial component holds a port.
  TFloodingPty held({{0x12}, 1, 0ms});
  const int holder = ::open(held.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

  struct TCase {
    std::vector<std::string> Args;
    int Status;
    const char* Outcome;
    const char* Cause;
    std::string Err;
  };
  const TCase cases[] = {
      {{"--host", closed}, 8, "no-answer", "nothing-listening", "talven-cli: no printer listening at " + closed + "\n"},
      {{"--port", "/dev/null"}, 4, "port-error", "not-a-serial-port",
       "talven-cli: \"/dev/null\" is not a serial port\n"},
      {{"--port", held.Path()}, 5, "port-error", "port-held", "held by another program"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args.back());
    std::vector<std::string> args{"status"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const TEnded text = Run(Cli(args));
    EXPECT_EQ(text.Status, c.Status) << text.Out << text.Err;
    EXPECT_TRUE(Contains(text.Err, c.Err)) << text.Err;
    args.push_back("--json");
    const TJson json = JsonOf(Run(Cli(args)).Out);
    EXPECT_EQ(json.count("outcome") ? json.at("outcome") : "", c.Outcome);
    EXPECT_EQ(json.count("cause") ? json.at("cause") : "", c.Cause);
  }
  ::close(holder);
}

// A name server that never answers, and one that knows no such host. Both need a private
// resolver configuration, which only root can bind over the machine's in a mount
// namespace of the program's own.
class CliNameLookup : public CliReadingFaults {
 protected:
  void SetUp() override {
    CliReadingFaults::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "binding a private /etc/resolv.conf needs root";
    if (RunProgram({"/usr/bin/unshare", "-m", "true"}) != 0) GTEST_SKIP() << "no mount namespace for the test";
    // A name server on a loopback address of its own (tests run side by side) that reads
    // nothing and says nothing.
    silent_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    std::string server;
    for (std::uint32_t host = 1; host < 255 && server.empty(); ++host) {
      address.sin_addr.s_addr = htonl(0x7F350700 | host);  // 127.53.7.host
      if (::bind(silent_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        server = "127.53.7." + std::to_string(host);
      }
    }
    ASSERT_FALSE(server.empty()) << "no loopback address with port 53 free";
    Write("resolv.conf", "nameserver " + server + "\noptions timeout:30 attempts:1\n");
    Write("dns.conf", "hosts: dns\n");
    Write("files.conf", "hosts: files\n");
  }
  void TearDown() override {
    if (silent_ >= 0) ::close(silent_);
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(folder_.Path() / name) << text;
  }
  // talven-cli with the resolver configuration and the name service switch given.
  std::vector<std::string> WithResolver(const std::string& nsswitch, std::vector<std::string> args) const {
    std::vector<std::string> argv{"/usr/bin/unshare",
                                  "-m",
                                  "--",
                                  "/bin/sh",
                                  "-c",
                                  "mount --bind \"$1\" /etc/resolv.conf && mount --bind \"$2\" /etc/nsswitch.conf && "
                                  "shift 2 && exec \"$@\"",
                                  "sh",
                                  (folder_.Path() / "resolv.conf").string(),
                                  (folder_.Path() / nsswitch).string()};
    const std::vector<std::string> cli = Cli(std::move(args));
    argv.insert(argv.end(), cli.begin(), cli.end());
    return argv;
  }
  int silent_ = -1;
};

TEST_F(CliNameLookup, ANameServerThatNeverAnswersHoldsNeitherTheBoundNorACtrlC) {
  const TEnded bounded = Run(WithResolver("dns.conf", {"status", "--host", "printer-3.line.test"}));
  EXPECT_EQ(bounded.Status, 8) << bounded.Out << bounded.Err;
  EXPECT_TRUE(Contains(bounded.Err, "no answer from the name server in time")) << bounded.Err;

  // The look-up is under way once the name server has a question waiting.
  const auto asked = [this] {
    pollfd entry{silent_, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
  };
  std::uint8_t drop[512];
  while (asked()) (void)::recv(silent_, drop, sizeof drop, 0);
  const TEnded stopped = Run(WithResolver("dns.conf", {"status", "--host", "printer-3.line.test"}), asked);
  EXPECT_EQ(stopped.Status, 130) << stopped.Out << stopped.Err;
}

TEST_F(CliNameLookup, AHostNobodyKnowsIsNoSuchHost) {
  const TEnded run = Run(WithResolver("files.conf", {"status", "--host", "printer-3.line.test", "--json"}));
  EXPECT_EQ(run.Status, 8) << run.Out << run.Err;
  const TJson json = JsonOf(run.Out);
  EXPECT_EQ(json.count("cause") ? json.at("cause") : "", "no-such-host") << run.Out;
  EXPECT_TRUE(Contains(run.Err, "talven-cli: no such host printer-3.line.test")) << run.Err;
}

}  // namespace
}  // namespace talven::test
