// A child program started from an argument vector (no shell) that dies with the test:
// it gets SIGKILL when the thread that started it ends, so a crashed or killed test
// leaves no server behind.
//
// Thread contract: start and stop from the same thread; the death signal is tied to
// that thread (a Linux rule of PR_SET_PDEATHSIG), so start it from the test's main thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace talven::test {

class TChildProcess {
 public:
  TChildProcess() = default;
  // Kills (SIGTERM, then SIGKILL) and reaps a child still running.
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // argv[0] is the program's path. stdin is /dev/null (or the pipe of PipeInput); stdout
  // and stderr go to `outputPath` (appended), or /dev/null when empty; stderr goes to
  // `errorPath` (appended) instead when one is given. No descriptor of ours but those
  // reaches the child. Throws std::system_error when the fork fails; an exec failure
  // shows as exit status 127.
  void Start(const std::vector<std::string>& argv, const std::string& outputPath = {},
             const std::string& errorPath = {});

  // Makes the next Start give the child the read end of a pipe as its stdin instead of
  // /dev/null; WriteInput writes to the pipe, CloseInput ends it (the child reads the end
  // of input). The pipe goes with the child and with this object.
  void PipeInput();
  // False when the text could not be written whole (no pipe, or the child has gone).
  bool WriteInput(const std::string& text);
  void CloseInput();

  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // Sends a signal to the child (if still running).
  void Signal(int signal) const;
  // Reaps the child if it has ended; its wait status then.
  std::optional<int> Poll();
  // Blocks until the child ends; its wait status (0 when there was no child).
  int Wait();
  // SIGTERM (and SIGCONT, in case it is stopped), then SIGKILL after `grace`. Returns
  // the wait status, or nullopt when there was no child.
  std::optional<int> Terminate(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  pid_t pid_ = -1;
  int inputRead_ = -1;   // the child's end until Start hands it over
  int inputWrite_ = -1;
};

// Runs a program to its end and returns its wait status (no shell).
int RunProgram(const std::vector<std::string>& argv, const std::string& outputPath = {},
               const std::string& errorPath = {});

}  // namespace talven::test
