// talven-cli on Linux: raw jobs through CUPS, the ports of /sys/class/tty.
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
#include "line/LineCalls.h"
#include "transport/spooler/CupsSpooler.h"

int main(int argc, char** argv) {
  using namespace talven;
  const std::vector<std::string> args(argv + 1, argv + argc);
  static std::atomic<int> stops{0};
  cli::CatchStopSignals(stops);

  TCupsSpooler spooler;
  cli::TCliEnvironment environment;
  environment.StationSpooler = &spooler;
  environment.SpoolerTrouble = [&spooler]() -> std::optional<std::string> {
    const TSpoolerError& error = spooler.LastError();
    if (error.Kind != TSpoolerErrorKind::Unreachable) return std::nullopt;
    const std::string server = cupsServer();
    const std::string why = error.Message.empty() ? error.Call : error.Message;
    // A connection that failed names the scheduler already.
    return why.find(server) != std::string::npos ? why : server + ": " + why;
  };
  environment.ListSerialPorts = StationSerialPorts();
  environment.PortTrouble = cli::PortTrouble;
  environment.ProgramDirectory = ExecutableDirectory();
  environment.ProgressOnStderr = cli::StandardErrorIsTerminal();
  environment.Stops = &stops;
  environment.EndAtOnce = [](int status) {
    std::cerr.flush();
    std::_Exit(status);
  };
  const int status = cli::RunCli(args, environment, std::cout, std::cerr);
  EndIfLineCallsUnderWay(status);
  return status;
}
