// The operating system's part of talven-cli: the terminal, the stop signals, and a closer
// look at a serial port that would not open. One file per platform.
//
// Thread contract: the program's main thread; the stop flag is set from a signal handler.
#pragma once

#include <atomic>
#include <string>

namespace talven::cli {

// Progress lines are only for a person watching: not for a pipe or a log file.
bool StandardErrorIsTerminal();

// Ctrl-C, SIGTERM and SIGHUP count up `stops`, so the command closes the port, finishes or
// gives up its jobs and says what was not done; a third one ends the program on the spot
// with status 130. `stops` must live until exit.
void CatchStopSignals(std::atomic<int>& stops);

// Why the port at `path` cannot be opened, as far as can be told without disturbing the
// program that may hold it ("held by another program"); "" when nothing more is known.
std::string PortTrouble(const std::string& path);

}  // namespace talven::cli
