// The Windows program: the window on Win32 controls, raw jobs through winspool, the
// serial component's events on this thread's message loop.
//
// Closing the window closes the serial port (a transfer in progress is cut off) and
// ends the message loop. The print jobs the operator started still go to their
// printers before the program ends, their outcomes to the station log; those that do
// not get through are named on the standard error. A second close of the window, a
// WM_QUIT or a console Ctrl event stops that wait at once. Signing out or shutting down
// ends the program the same way, from inside WM_ENDSESSION, as Windows may end the
// process as soon as that returns.
//
// A program that cannot start (no window can be made) says why in an error box and on
// the standard error, and ends with status 1.
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

#include "app/Main.h"
#include "app/StationPorts.h"
#include "app/win32/Win32FormView.h"
#include "common/ErrorText.h"
#include "common/WideText_win32.h"
#include "transport/serial/Win32NotifyChannel.h"
#include "transport/spooler/WinspoolSpooler.h"

namespace {


std::atomic<bool> stopAtOnce{false};

BOOL WINAPI OnConsoleControl(DWORD) {
  stopAtOnce = true;
  return TRUE;
}

// The standard error as the station has it: a console takes UTF-16, a file or a pipe
// the program's UTF-8. A program started without one writes nothing.
void WriteError(const std::string& text) {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  DWORD written = 0;
  if (::GetConsoleMode(error, &mode)) {
    const std::wstring wide = talven::WideFromUtf8(text);
    ::WriteConsoleW(error, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  } else {
    ::WriteFile(error, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
}

// While the last jobs go out the messages still run, so that the jobs' outcomes reach the
// station log; a second close of the window (WM_CLOSE, or the close that the system or a
// window manager sends as SC_CLOSE) or a WM_QUIT means stop waiting.
bool StopRequested(HWND window) {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    const bool closing = message.hwnd == window && (message.message == WM_CLOSE ||
                                                    (message.message == WM_SYSCOMMAND && (message.wParam & 0xFFF0) == SC_CLOSE));
    if (closing || message.message == WM_QUIT) {
      stopAtOnce = true;
      continue;
    }
    // A close sent rather than posted reaches the window's handler, which says the same.
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return stopAtOnce;
}

// The end of the program, after the operator's close or at the end of the session: the
// window is closed if it was not (that closes the serial port), the print jobs still
// waiting go to their printers, every job gets its final line in the station log, and
// those not delivered are named. The result is `status`, or 1 when a job was not
// delivered; Cut when a second stop gave up a job that may still be in a spooler call.
struct TFinished {
  int Result = 0;
  bool Cut = false;
};

TFinished FinishProgram(talven::TForm1& form, HWND window, bool& closed, int status) {
  if (!closed) {
    closed = true;
    form.FormClose();
  }
  // From here on a console's Ctrl-C stops the wait instead of ending the program outright.
  ::SetConsoleCtrlHandler(&OnConsoleControl, TRUE);

  const std::string program = talven::ApplicationTitle();
  const std::size_t waiting = form.Jobs().Waiting();
  if (waiting > 0) WriteError(program + ": finishing " + std::to_string(waiting) + " print job(s)\n");
  // The messages keep running, so the jobs' outcomes reach the station log.
  const talven::TEndReport end =
      form.FinishJobs([window] { StopRequested(window); }, [] { return stopAtOnce.load(); });
  if (const std::string said = talven::EndReportText(program, end); !said.empty()) WriteError(said);
  return {end.Undelivered.empty() ? status : 1, end.Cut};
}

int Run() {
  const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);

  talven::TWinspoolSpooler spooler;
  talven::TWin32NotifyChannel channel;
  talven::TWin32FormView view;
  talven::TFormEnvironment environment;
  environment.ProgramDirectory = talven::ExecutableDirectory();
  environment.ListSerialPorts = talven::StationSerialPorts();
  talven::TForm1 form(view, spooler, channel, std::move(environment));
  bool closed = false;
  view.Connect({[&form](talven::TControlId id) { form.Click(id); },
                [&form](talven::TTimerId id) { form.Tick(id); },
                [&] {
                  if (closed) {
                    stopAtOnce = true;
                    return;
                  }
                  closed = true;
                  form.FormClose();
                  ::PostQuitMessage(0);
                },
                [&] {
                  // The session ends: everything happens before this returns. Windows
                  // shows why the sign-out waits while jobs go out.
                  const bool jobsWaiting = form.Jobs().Waiting() > 0;
                  if (jobsWaiting) ::ShutdownBlockReasonCreate(view.Window(), L"正在完成打印任务");
                  const TFinished finished = FinishProgram(form, view.Window(), closed, 0);
                  if (jobsWaiting) ::ShutdownBlockReasonDestroy(view.Window());
                  // The station log is closed; nothing else must hold the session's end.
                  std::_Exit(finished.Result);
                }});
  form.FormCreate();
  view.Show();

  MSG message;
  int status = 0;
  for (;;) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      status = static_cast<int>(message.wParam);
      break;
    }
    if (got == -1) {
      status = 1;
      break;
    }
    // Tab and the arrow keys move between the controls, as in a dialog.
    if (::IsDialogMessageW(view.Window(), &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  const TFinished finished = FinishProgram(form, view.Window(), closed, status);
  // A job given up may still be inside a spooler call: leave without waiting for it.
  if (finished.Cut) std::_Exit(finished.Result);
  const int result = finished.Result;
  return result;
}

// The failure's text in a box (there may be no console to read), and on the standard
// error (there may be no desktop to show a box on).
void ReportFailure(const std::string& reason) {
  const std::string program = talven::ApplicationTitle();
  const std::string text = talven::WithFullStop(reason);
  WriteError(program + ": " + text + "\n");
  ::MessageBoxW(nullptr, talven::WideFromUtf8(text).c_str(), talven::WideFromUtf8(program).c_str(),
                MB_OK | MB_ICONERROR);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  try {
    return Run();
  } catch (const std::exception& error) {
    ReportFailure(talven::ErrorText(error));
  } catch (...) {
    ReportFailure("unknown error");
  }
  return 1;
}
