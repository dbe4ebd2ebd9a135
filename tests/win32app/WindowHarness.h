// The real Win32 window for tests: TWin32FormView with TForm1 behind it, clicks sent as
// the buttons' own BM_CLICK, and a TBoxWatcher that answers the system's message boxes
// and the open dialog the way an operator would.
//
// Thread contract: the test's thread owns the window and runs its messages (a click
// returns once its handler, and every box it showed, are done). The watcher only looks
// at the test thread's windows and presses their buttons through the message queue.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/Main.h"
#include "app/win32/Win32FormView.h"
#include "common/WideText_win32.h"
#include "tests/app/TestFiles.h"
#include "tests/win32app/BoxWatcher.h"
#include "transport/serial/Win32NotifyChannel.h"

namespace talven::test {

// Whether this process can show a window at all (a display for Wine, a desktop).
inline bool WindowsCanBeShown() {
  HWND probe = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  if (probe == nullptr) return false;
  ::DestroyWindow(probe);
  return true;
}

#define TALVEN_SKIP_WITHOUT_WINDOWS()                                                               \
  do {                                                                                              \
    if (!::talven::test::WindowsCanBeShown())                                                       \
      GTEST_SKIP() << "no window can be created: no display (under Wine, wine-suite.sh start "      \
                      "gives the run an Xvfb when xvfb is installed)";                              \
  } while (false)

class TWin32WindowHarness {
 public:
  TWin32WindowHarness(Spooler& spooler, std::filesystem::path programDirectory,
                      std::function<void(std::vector<TSerialPortName>&)> ports = {})
      : form(view, spooler, channel, TestEnvironment(programDirectory, std::move(ports))) {
    view.Connect({[this](TControlId id) {
                    clicks.push_back(id);
                    form.Click(id);
                  },
                  [this](TTimerId id) { form.Tick(id); }, [this] { form.FormClose(); }, {}});
    form.FormCreate();
    view.Show();
    RunFor(std::chrono::milliseconds(0));
  }

  // The button's own click message: it presses and releases the button, which tells its
  // panel BN_CLICKED, as a mouse click does. Returns when the handler has.
  void Click(TControlId button) { ::SendMessageW(view.ControlWindow(button), BM_CLICK, 0, 0); }

  // What an operator's pick in a drop-down list leaves behind.
  void Select(TControlId list, const std::string& text) {
    const LRESULT index = ::SendMessageW(view.ControlWindow(list), CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                         reinterpret_cast<LPARAM>(WideFromUtf8(text).c_str()));
    ASSERT_NE(index, CB_ERR) << text;
    ::SendMessageW(view.ControlWindow(list), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
  void Check(TControlId box, bool checked) {
    ::SendMessageW(view.ControlWindow(box), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  }

  // Runs this thread's messages until `done` holds or the time is up.
  static bool RunUntil(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      Pump();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
  }
  static void RunFor(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    RunUntil([end] { return std::chrono::steady_clock::now() >= end; }, duration + std::chrono::seconds(1));
  }

  // Runs messages until every job handed to the worker has been handed to the spooler
  // and its result has reached the window (a box it showed included).
  bool Settle(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    if (!RunUntil([this] { return form.Jobs().Waiting() == 0; }, timeout)) return false;
    // The last results were posted before the worker counted their jobs as ended.
    RunFor(std::chrono::milliseconds(50));
    return true;
  }

  // Every click the window handed to TForm1::Click, in order.
  std::vector<TControlId> clicks;
  TBoxWatcher boxes;
  TWin32NotifyChannel channel;
  TWin32FormView view;
  TForm1 form;

 private:
  static void Pump() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
};

}  // namespace talven::test
