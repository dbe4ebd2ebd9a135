// What talven-cli takes from the station it runs on: the spooler, the serial ports, its
// own folder, where the station log goes, the terminal and the stop signals. main() fills
// it from the platform; tests fill it with doubles and folders of their own.
//
// Thread contract: used from the thread that runs the command; StopRequested may be set
// from a signal handler.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "discovery/SerialPorts.h"
#include "status/StatusReading.h"
#include "transport/spooler/Spooler.h"

namespace talven::cli {

struct TCliEnvironment {
  Spooler* StationSpooler = nullptr;
  // Why the spooler's last queue list came back empty when it could not be reached;
  // nullopt when it answered.
  std::function<std::optional<std::string>()> SpoolerTrouble;
  std::function<void(std::vector<TSerialPortName>&)> ListSerialPorts;
  // The port at `path` exists but cannot be opened: why, as far as can be told ("held by
  // another program"); "" when nothing more is known.
  std::function<std::string(const std::string& path)> PortTrouble;
  // The folder of the running executable: its test files are listed first, then those of
  // the station's folder (TestFileFolders).
  std::filesystem::path ProgramDirectory;
  // Where the station log and the unit records go; empty: the station's records folder,
  // as the window uses (the user's state folder when run uninstalled).
  std::filesystem::path StationLogFolder;
  // Where the station's settings are read; empty: the station's folder, or with a
  // StationLogFolder given, that folder.
  std::filesystem::path StationFolder;
  // How long a status reading waits for each answer.
  TReadingTimes ReadingTimes;
  // Progress of a serial transfer goes to stderr only when it is a terminal.
  bool ProgressOnStderr = false;
  // How many stops (Ctrl-C, SIGTERM, SIGHUP) came: the first ends the run once the job
  // being handed over is finished, the second gives that job up too.
  const std::atomic<int>* Stops = nullptr;
  // Ends the process with the status, without waiting for anything: called once the
  // report is out when a second stop gave up a job that may still be inside a spooler
  // call. Unset (tests): the run returns as usual, once that call has ended.
  std::function<void(int status)> EndAtOnce;
};

}  // namespace talven::cli
