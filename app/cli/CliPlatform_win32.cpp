#include <windows.h>

#include "app/cli/CliPlatform.h"
#include "common/WideText_win32.h"
#include "common/Win32Error_win32.h"
#include "transport/serial/Win32SerialDevice.h"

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

std::string PortTrouble(const std::string& path) {
  const std::wstring name = WideFromUtf8(Win32PortPath(path));
  const HANDLE port =
      ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    const TWin32Error error = TWin32Error::Capture("CreateFileW");
    switch (error.Code) {
      // A COM port is opened exclusively: another program has it.
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION:
        return "held by another program";
      default:
        return error.Message();
    }
  }
  ::CloseHandle(port);
  return "";
}

}  // namespace talven::cli
