#include "tests/wine/WineProbe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "tests/support/ChildProcess.h"
#include "tests/wine/ProbeLines.h"

extern char** environ;

namespace talven::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

fs::path Script(const char* name) { return fs::path(TALVEN_SOURCE_DIR) / "scripts" / name; }

}  // namespace

// ---- suite ----

fs::path TWineSuite::WindowsBuild() {
  const char* given = std::getenv("TALVEN_WINDOWS_BUILD");
  return given != nullptr && *given != '\0' ? fs::path(given) : fs::path(TALVEN_DEFAULT_WINDOWS_BUILD);
}

fs::path TWineSuite::Program(const std::string& name) { return WindowsBuild() / "tests" / "wine" / (name + ".exe"); }

std::optional<std::string> TWineSuite::MissingReason() {
  std::error_code ec;
  if (!fs::exists("/usr/bin/wine", ec)) return "Wine is not installed";
  for (const char* probe : {"winspool_probe", "serial_probe"}) {
    if (!fs::exists(Program(probe), ec)) {
      return "no Windows build at " + WindowsBuild().string() + " (build it with cmake/mingw-w64.cmake)";
    }
  }
  return std::nullopt;
}

TWineSuite::TWineSuite() : TWineSuite(WindowsBuild() / "wine") {}

TWineSuite::TWineSuite(fs::path directory) : directory_(std::move(directory)) { Server("start"); }

TWineSuite::~TWineSuite() {
  for (const std::string& com : mapped_) {
    RunWine({"reg", "delete", "HKLM\\Software\\Wine\\Ports", "/v", com, "/f"});
  }
  Server("stop");
}

fs::path TWineSuite::WineDirectory() const { return directory_; }

std::vector<std::string> TWineSuite::WineCommand(const std::vector<std::string>& args,
                                                 const std::vector<std::string>& environment) const {
  std::vector<std::string> argv{"/usr/bin/env"};
  argv.insert(argv.end(), environment.begin(), environment.end());
  argv.insert(argv.end(), {"/bin/bash", Script("wine-run.sh").string(), WineDirectory().string()});
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

int TWineSuite::RunWine(const std::vector<std::string>& args, const std::string& outputPath,
                        const std::string& errorPath, const std::vector<std::string>& environment) const {
  return RunProgram(WineCommand(args, environment), outputPath, errorPath);
}

void TWineSuite::StartWine(TChildProcess& child, const std::vector<std::string>& args, const std::string& outputPath,
                           const std::string& errorPath, const std::vector<std::string>& environment) const {
  child.Start(WineCommand(args, environment), outputPath, errorPath);
}

void TWineSuite::Server(const char* command) const {
  const int status =
      RunProgram({"/bin/bash", Script("wine-suite.sh").string(), command, WineDirectory().string()});
  if (status != 0) {
    std::ifstream log(WineDirectory() / "wineserver.log");
    std::stringstream text;
    text << log.rdbuf();
    throw std::runtime_error(std::string("wine-suite.sh ") + command + " failed: " + text.str());
  }
}

void TWineSuite::MapPorts(const std::vector<std::pair<std::string, std::string>>& ports) {
  for (const auto& [com, device] : ports) {
    const int status =
        RunWine({"reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", com, "/t", "REG_SZ", "/d", device, "/f"});
    if (status != 0) throw std::runtime_error("wine reg add failed for " + com);
    mapped_.push_back(com);
  }
  // Wine reads the mapping when its services start: restart the server.
  Server("stop");
  Server("start");
}

// ---- probe ----

TWineProbe::TWineProbe(const TWineSuite& suite, const fs::path& program, const std::vector<std::string>& environment) {
  static std::atomic<int> counter{0};
  errorFile_ = fs::temp_directory_path() /
               ("talven-probe-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".err");

  // Everything the child needs is made before fork: only async-signal-safe calls after.
  const std::vector<std::string> argv{"/bin/bash", Script("wine-run.sh").string(), suite.WineDirectory().string(),
                                      program.string()};
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& add : environment) {
      if (entry.compare(0, add.find('=') + 1, add, 0, add.find('=') + 1) == 0) replaced = true;
    }
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  const int err = ::open(errorFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(126);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    if (err >= 0) ::dup2(err, 2);
    ::close_range(3, UINT_MAX, 0);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (err >= 0) ::close(err);
  pid_ = pid;
  input_ = in[1];
  output_ = out[0];
}

TWineProbe::~TWineProbe() {
  if (input_ >= 0) ::close(input_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (output_ >= 0) ::close(output_);
  std::error_code ec;
  fs::remove(errorFile_, ec);
}

void TWineProbe::Send(const Fields& command) {
  const std::string line = JoinTabs(command) + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(input_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the probe no longer reads its input");
    done += static_cast<std::size_t>(n);
  }
}

std::optional<TWineProbe::Fields> TWineProbe::Next(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      const std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return SplitTabs(line);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || output_ < 0) return std::nullopt;
    pollfd p{output_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t n = ::read(output_, buffer, sizeof buffer);
    if (n <= 0) {
      ::close(output_);
      output_ = -1;
      continue;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<TWineProbe::Fields> TWineProbe::WaitFor(const std::string& first, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto line = Next(std::max(left, std::chrono::milliseconds(0)));
    if (!line) return std::nullopt;
    if ((*line)[0] == first) return line;
    events_.push_back(std::move(*line));
  }
}

TWineProbe::Fields TWineProbe::Ask(const Fields& command, const std::string& answer, std::chrono::milliseconds timeout) {
  Send(command);
  auto line = WaitFor(answer, timeout);
  if (!line) {
    throw std::runtime_error("no \"" + answer + "\" answer to \"" + JoinTabs(command) + "\"; the probe said:\n" +
                             ErrorOutput());
  }
  return *line;
}

std::vector<TWineProbe::Fields> TWineProbe::TakeEvents() {
  // What has already arrived counts too.
  while (auto line = Next(std::chrono::milliseconds(0))) events_.push_back(std::move(*line));
  return std::exchange(events_, {});
}

std::optional<int> TWineProbe::Finish(std::chrono::milliseconds timeout) {
  if (input_ >= 0) {
    (void)!::write(input_, "quit\n", 5);
    ::close(input_);
    input_ = -1;
  }
  const auto deadline = Clock::now() + timeout;
  while (pid_ > 0) {
    // Keep reading: a program blocked on a full output pipe would never end.
    while (auto line = Next(std::chrono::milliseconds(20))) events_.push_back(std::move(*line));
    if (output_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string TWineProbe::ErrorOutput() const {
  std::ifstream in(errorFile_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace talven::test
