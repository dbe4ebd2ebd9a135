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
  const int input = inputRead_ >= 0 ? inputRead_ : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  inputRead_ = -1;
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

TChildProcess::~TChildProcess() {
  Terminate();
  CloseInput();
  if (inputRead_ >= 0) ::close(inputRead_);
}

void TChildProcess::PipeInput() {
  CloseInput();
  if (inputRead_ >= 0) ::close(inputRead_);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  inputRead_ = ends[0];
  inputWrite_ = ends[1];
}

bool TChildProcess::WriteInput(const std::string& text) {
  std::size_t done = 0;
  while (inputWrite_ >= 0 && done < text.size()) {
    // MSG_NOSIGNAL exists only for sockets: a child that has gone must not kill the test.
    sigset_t pipeSignal, old;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    const ssize_t n = ::write(inputWrite_, text.data() + done, text.size() - done);
    const int error = errno;
    if (n < 0 && error == EPIPE) {
      const timespec none{};
      ::sigtimedwait(&pipeSignal, nullptr, &none);
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (n < 0 && error == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return inputWrite_ >= 0;
}

void TChildProcess::CloseInput() {
  if (inputWrite_ >= 0) ::close(inputWrite_);
  inputWrite_ = -1;
}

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
