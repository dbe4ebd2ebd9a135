#include <windows.h>

#include "app/cli/CliPlatform.h"
#include "status/SerialPortTrouble.h"

namespace talven::cli {

namespace {

std::atomic<int>* stopCount = nullptr;

// Runs on a thread of its own that the system starts for the event. The third stop ends
// the process where it stands: ExitProcess from here would run the program's cleanup
// beside threads that hold its locks (a job inside a spooler call) and could hang there.
BOOL WINAPI OnConsoleControl(DWORD) {
  if (stopCount->fetch_add(1) + 1 >= 3) ::TerminateProcess(::GetCurrentProcess(), 130);
  return TRUE;
}

}  // namespace

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
}

void CatchStopSignals(std::atomic<int>& stops) {
  stopCount = &stops;
  ::SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}

std::string PortTrouble(const std::string& path) { return SerialPortTrouble(path); }

}  // namespace talven::cli
