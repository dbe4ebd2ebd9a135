// talven-cli on Windows: raw jobs through winspool, the ports the registry publishes.
// Arguments arrive as UTF-16 and become the UTF-8 the program works in; the console is
// switched to UTF-8 for the run so that Chinese job names read as they are.
#include <windows.h>

#include <atomic>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/Main.h"
#include "app/StationPorts.h"
#include "app/cli/CliPlatform.h"
#include "app/cli/CliRun.h"
#include "common/WideText_win32.h"
#include "transport/spooler/WinspoolSpooler.h"

namespace {

// Gives the console its code page back however the program ends normally.
class TConsoleUtf8 {
 public:
  TConsoleUtf8() : previous_(::GetConsoleOutputCP()) {
    if (previous_ != 0) ::SetConsoleOutputCP(CP_UTF8);
  }
  ~TConsoleUtf8() {
    if (previous_ != 0) ::SetConsoleOutputCP(previous_);
  }
  TConsoleUtf8(const TConsoleUtf8&) = delete;
  TConsoleUtf8& operator=(const TConsoleUtf8&) = delete;

 private:
  UINT previous_;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  using namespace talven;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(Utf8FromWide(argv[i]));
  static std::atomic<bool> stop{false};
  cli::CatchStopSignals(stop);
  const TConsoleUtf8 console;

  TWinspoolSpooler spooler;
  cli::TCliEnvironment environment;
  environment.StationSpooler = &spooler;
  environment.SpoolerTrouble = [&spooler]() -> std::optional<std::string> {
    const TSpoolerError& error = spooler.LastError();
    if (error.Kind != TSpoolerErrorKind::Unreachable) return std::nullopt;
    return error.Message.empty() ? error.Call : error.Call + ": " + error.Message;
  };
  environment.ListSerialPorts = StationSerialPorts();
  environment.PortTrouble = cli::PortTrouble;
  environment.ProgramDirectory = ExecutableDirectory();
  environment.ProgressOnStderr = cli::StandardErrorIsTerminal();
  environment.StopRequested = &stop;
  const int status = cli::RunCli(args, environment, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
