#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>
#include <thread>

namespace talven::test {

void TChildProcess::Start(const std::vector<std::string>& argv, const std::string& outputPath,
                          const std::string& errorPath) {
  if (Running()) Terminate();
  // Everything the child needs is prepared before fork: between fork and exec only
  // async-signal-safe calls are allowed, and other threads of the test may hold locks.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int output = outputPath.empty()
                         ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                         : ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const int error = errorPath.empty() ? -1 : ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    ::close(input);
    ::close(output);
    if (error >= 0) ::close(error);
    throw std::system_error(err, std::generic_category(), "fork");
  }
  if (pid == 0) {
    // SIGKILL, not SIGTERM: a test may have stopped the child with SIGSTOP, and a stopped
    // process keeps a pending SIGTERM forever.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(126);  // the parent died before the line above
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (input >= 0) ::dup2(input, 0);
    if (output >= 0) {
      ::dup2(output, 1);
      ::dup2(output, 2);
    }
    if (error >= 0) ::dup2(error, 2);
    ::close_range(3, UINT_MAX, 0);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(input);
  ::close(output);
  if (error >= 0) ::close(error);
  pid_ = pid;
}

TChildProcess::~TChildProcess() { Terminate(); }

void TChildProcess::Signal(int signal) const {
  if (Running()) ::kill(pid_, signal);
}

std::optional<int> TChildProcess::Poll() {
  if (!Running()) return std::nullopt;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_ || (r < 0 && errno == ECHILD)) {
    pid_ = -1;
    return status;
  }
  return std::nullopt;
}

std::optional<int> TChildProcess::Terminate(std::chrono::milliseconds grace) {
  if (!Running()) return std::nullopt;
  ::kill(pid_, SIGTERM);
  ::kill(pid_, SIGCONT);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto status = Poll()) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return status;
}

int TChildProcess::Wait() {
  int status = 0;
  if (!Running()) return status;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return status;
}

int RunProgram(const std::vector<std::string>& argv, const std::string& outputPath, const std::string& errorPath) {
  TChildProcess child;
  child.Start(argv, outputPath, errorPath);
  return child.Wait();
}

}  // namespace talven::test
