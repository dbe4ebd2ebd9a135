// The Linux side of the Windows build's end-to-end tests: Wine for the run, and the
// Windows probes (WinspoolProbe, SerialProbe) as child programs talked to line by line.
//
// TWineSuite finds the Windows build (TALVEN_WINDOWS_BUILD, else the build-win folder
// beside this build's sources), starts one detached Wine server in its prefix and stops
// it again; MapPort maps a pseudo-terminal to a COM name the way Wine's documentation
// says (HKLM\Software\Wine\Ports), which needs a restart of the server.
//
// Thread contract: everything from the test's main thread. A probe dies with that
// thread (SIGKILL), so a crashed test leaves no Windows program running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talven::test {

class TChildProcess;

class TWineSuite {
 public:
  // Why the Windows end-to-end tests cannot run here, or nullopt when they can.
  static std::optional<std::string> MissingReason();
  static std::filesystem::path WindowsBuild();
  static std::filesystem::path Program(const std::string& name);  // a probe's .exe

  // Starts the server (and makes the prefix if it is missing); throws on failure. The
  // Windows build's own Wine folder, or `directory` for a scratch prefix of a test's.
  TWineSuite();
  explicit TWineSuite(std::filesystem::path directory);
  // Stops the server and removes the ports this suite mapped.
  ~TWineSuite();
  TWineSuite(const TWineSuite&) = delete;
  TWineSuite& operator=(const TWineSuite&) = delete;

  // Maps each COM name to a device path (a pty slave) and restarts the server so that
  // Wine opens and lists them.
  void MapPorts(const std::vector<std::pair<std::string, std::string>>& ports);

  std::filesystem::path WineDirectory() const;
  // Runs `wine-run.sh` with these arguments to its end, with `environment` ("NAME=VALUE")
  // added; its exit status. Its output goes to `outputPath` and its standard error to
  // `errorPath` when given (see RunProgram), else nowhere.
  int RunWine(const std::vector<std::string>& args, const std::string& outputPath = {},
              const std::string& errorPath = {}, const std::vector<std::string>& environment = {}) const;
  // The same, without waiting for its end: the Windows program runs as `child` (signals
  // sent to it reach the program, a SIGINT as the console's Ctrl-C).
  void StartWine(TChildProcess& child, const std::vector<std::string>& args, const std::string& outputPath = {},
                 const std::string& errorPath = {}, const std::vector<std::string>& environment = {}) const;

 private:
  std::vector<std::string> WineCommand(const std::vector<std::string>& args,
                                       const std::vector<std::string>& environment) const;
  void Server(const char* command) const;
  std::filesystem::path directory_;
  std::vector<std::string> mapped_;
};

class TWineProbe {
 public:
  using Fields = std::vector<std::string>;

  // Starts the Windows program under Wine with `environment` ("NAME=VALUE") added to
  // this process's environment. Its standard error goes to a file, read by ErrorOutput.
  TWineProbe(const TWineSuite& suite, const std::filesystem::path& program,
             const std::vector<std::string>& environment = {});
  // Kills the program if it still runs.
  ~TWineProbe();
  TWineProbe(const TWineProbe&) = delete;
  TWineProbe& operator=(const TWineProbe&) = delete;

  void Send(const Fields& command);
  // The next answer or event line, or nullopt when none came in time (or the program ended).
  std::optional<Fields> Next(std::chrono::milliseconds timeout);
  // Sends `command` and returns the first line that starts with `answer`; lines before
  // it are kept, in order, for TakeEvents. Throws std::runtime_error when none comes.
  Fields Ask(const Fields& command, const std::string& answer,
             std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Waits for a line that starts with `first`, keeping the others for TakeEvents.
  std::optional<Fields> WaitFor(const std::string& first, std::chrono::milliseconds timeout);
  std::vector<Fields> TakeEvents();
  // Closes the program's input ("quit" first) and waits for its end: its exit status,
  // or nullopt when it did not end in time (it is then killed).
  std::optional<int> Finish(std::chrono::milliseconds timeout);
  std::string ErrorOutput() const;

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
  std::vector<Fields> events_;
  std::filesystem::path errorFile_;
};

}  // namespace talven::test
