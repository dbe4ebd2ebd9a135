// talven-cli on Windows: raw jobs through winspool, the ports the registry publishes.
// Arguments arrive as UTF-16 and become the UTF-8 the program works in; the console is
// switched to UTF-8 for the run so that Chinese job names read as they are.
#include <windows.h>

#include <atomic>
#include <cstdlib>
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

std::atomic<int> stops{0};
UINT previousCodePage = 0;  // 0: no console, nothing to give back

// Gives the console its code page back at the end, normal or not.
void RestoreConsole() {
  if (previousCodePage != 0) ::SetConsoleOutputCP(previousCodePage);
}

// Called before the stop handler (handlers run last registered first): on the third
// Ctrl-C, which ends the program at once, the console gets its code page back first.
BOOL WINAPI BeforeStopHandler(DWORD) {
  if (stops.load() >= 2) RestoreConsole();
  return FALSE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  using namespace talven;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(Utf8FromWide(argv[i]));
  cli::CatchStopSignals(stops);
  previousCodePage = ::GetConsoleOutputCP();
  if (previousCodePage != 0) ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCtrlHandler(&BeforeStopHandler, TRUE);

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
  environment.Stops = &stops;
  environment.EndAtOnce = [](int status) {
    std::cerr.flush();
    RestoreConsole();
    std::_Exit(status);
  };
  const int status = cli::RunCli(args, environment, std::cout, std::cerr);
  std::cout.flush();
  RestoreConsole();
  return status;
}
