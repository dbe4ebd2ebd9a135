// The real Win32 window for tests: TWin32FormView with TForm1 behind it, clicks sent as
// the buttons' own BM_CLICK, and a watcher thread that answers the system's message
// boxes and the open dialog the way an operator would, recording what they showed.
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
#include "transport/serial/Win32NotifyChannel.h"

namespace talven::test {

enum class TBoxIcon { None, Error, Question, Warning, Information, Other };

struct TSeenBox {
  std::string Caption;
  std::string Text;
  TBoxIcon Icon = TBoxIcon::None;
  std::vector<int> Buttons;  // IDOK, IDCANCEL, ... in the box
  HWND Owner = nullptr;
};

// Control identifiers of the common open dialog (dlgs.h).
inline constexpr int kFileNameEdit = 0x480;   // edt1
inline constexpr int kFileNameCombo = 0x47c;  // cmb13
inline constexpr int kFileTypeCombo = 0x470;  // cmb1
// A message box's text and icon are statics with these identifiers; Wine's icon has
// another one (stc1) than Windows'.
inline constexpr int kBoxText = 0xFFFF;
inline constexpr int kBoxIcons[] = {0x14, 0x440};

inline std::string WindowTextOf(HWND window) {
  wchar_t buffer[1024] = L"";
  DWORD_PTR copied = 0;
  ::SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 5000, &copied);
  return Utf8FromWide(std::wstring_view(buffer, copied));
}

inline std::wstring ClassOf(HWND window) {
  wchar_t name[64] = L"";
  ::GetClassNameW(window, name, 64);
  return name;
}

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

// Answers whatever message box or open dialog comes up on the owner's thread.
class TBoxWatcher {
 public:
  TBoxWatcher() : owner_(::GetCurrentThreadId()), thread_([this] { Watch(); }) {}
  ~TBoxWatcher() {
    stop_ = true;
    thread_.join();
  }
  TBoxWatcher(const TBoxWatcher&) = delete;
  TBoxWatcher& operator=(const TBoxWatcher&) = delete;

  // Answers for the boxes to come, by button (IDOK, IDCANCEL); empty: the first button.
  void Answer(std::deque<int> answers) {
    std::lock_guard lock(mutex_);
    answers_ = std::move(answers);
  }
  // How long the operator reads each box before pressing its button.
  void HoldBoxes(std::chrono::milliseconds hold) { holdMs_ = static_cast<int>(hold.count()); }
  // Files for the open dialogs to come; none: cancel. Paths in UTF-8.
  void ChooseFiles(std::deque<std::optional<std::string>> files) {
    std::lock_guard lock(mutex_);
    files_ = std::move(files);
  }
  std::vector<TSeenBox> Seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // The file types each open dialog offered.
  std::vector<std::vector<std::string>> FileTypes() const {
    std::lock_guard lock(mutex_);
    return fileTypes_;
  }

 private:
  static BOOL CALLBACK Collect(HWND window, LPARAM list) {
    if (::IsWindowVisible(window) && ClassOf(window) == L"#32770") {
      reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    }
    return TRUE;
  }

  void Watch() {
    while (!stop_) {
      std::vector<HWND> dialogs;
      ::EnumThreadWindows(owner_, &Collect, reinterpret_cast<LPARAM>(&dialogs));
      for (HWND dialog : dialogs) {
        if (::GetDlgItem(dialog, kFileTypeCombo) != nullptr) {
          AnswerFileDialog(dialog);
        } else if (::GetDlgItem(dialog, kBoxText) != nullptr) {
          AnswerBox(dialog);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  static TBoxIcon IconOf(HWND box) {
    HWND icon = nullptr;
    for (int id : kBoxIcons) {
      if (icon == nullptr) icon = ::GetDlgItem(box, id);
    }
    if (icon == nullptr || !::IsWindowVisible(icon)) return TBoxIcon::None;
    DWORD_PTR shown = 0;
    ::SendMessageTimeoutW(icon, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 5000, &shown);
    if (shown == 0) return TBoxIcon::None;
    // The system's icons are shared: the box shows the very handle LoadIcon gives here.
    const std::pair<LPCWSTR, TBoxIcon> known[] = {
        {reinterpret_cast<LPCWSTR>(IDI_HAND), TBoxIcon::Error},
        {reinterpret_cast<LPCWSTR>(IDI_QUESTION), TBoxIcon::Question},
        {reinterpret_cast<LPCWSTR>(IDI_EXCLAMATION), TBoxIcon::Warning},
        {reinterpret_cast<LPCWSTR>(IDI_ASTERISK), TBoxIcon::Information},
    };
    for (const auto& [id, kind] : known) {
      if (reinterpret_cast<HICON>(shown) == ::LoadIconW(nullptr, id)) return kind;
    }
    return TBoxIcon::Other;
  }

  void AnswerBox(HWND box) {
    TSeenBox seen{WindowTextOf(box), WindowTextOf(::GetDlgItem(box, kBoxText)), IconOf(box), {},
                  ::GetWindow(box, GW_OWNER)};
    for (int id : {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO}) {
      HWND button = ::GetDlgItem(box, id);
      if (button != nullptr && ::IsWindowVisible(button)) seen.Buttons.push_back(id);
    }
    int answer = seen.Buttons.empty() ? IDOK : seen.Buttons.front();
    {
      std::lock_guard lock(mutex_);
      if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
      }
      seen_.push_back(seen);
    }
    if (const int hold = holdMs_; hold > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hold));
    Press(box, answer);
  }

  void AnswerFileDialog(HWND dialog) {
    std::vector<std::string> types;
    HWND typeList = ::GetDlgItem(dialog, kFileTypeCombo);
    DWORD_PTR count = 0;
    ::SendMessageTimeoutW(typeList, CB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, 5000, &count);
    for (WPARAM i = 0; i < count; ++i) {
      wchar_t text[256] = L"";
      DWORD_PTR length = 0;
      ::SendMessageTimeoutW(typeList, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, &length);
      types.push_back(Utf8FromWide(std::wstring_view(text, length)));
    }
    std::optional<std::string> file;
    {
      std::lock_guard lock(mutex_);
      fileTypes_.push_back(types);
      if (!files_.empty()) {
        file = files_.front();
        files_.pop_front();
      }
    }
    if (!file) {
      Press(dialog, IDCANCEL);
      return;
    }
    HWND name = ::GetDlgItem(dialog, kFileNameEdit);
    if (name == nullptr) name = ::GetDlgItem(dialog, kFileNameCombo);
    const std::wstring wide = WideFromUtf8(*file);
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()), SMTO_ABORTIFHUNG, 5000,
                          &ignored);
    Press(dialog, IDOK);
  }

  // The button's own click, processed on the dialog's thread; then wait until the
  // dialog has gone, so that it is not answered twice.
  static void Press(HWND dialog, int id) {
    HWND button = ::GetDlgItem(dialog, id);
    if (button != nullptr) {
      ::PostMessageW(button, BM_CLICK, 0, 0);
    } else {
      ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
    }
    for (int i = 0; i < 1000 && ::IsWindow(dialog) && ::IsWindowVisible(dialog); ++i) ::Sleep(10);
  }

  const DWORD owner_;
  std::atomic<bool> stop_{false};
  std::atomic<int> holdMs_{0};
  mutable std::mutex mutex_;
  std::deque<int> answers_;
  std::deque<std::optional<std::string>> files_;
  std::vector<TSeenBox> seen_;
  std::vector<std::vector<std::string>> fileTypes_;
  std::thread thread_;
};

class TWin32WindowHarness {
 public:
  TWin32WindowHarness(Spooler& spooler, std::filesystem::path programDirectory,
                      std::function<void(std::vector<TSerialPortName>&)> ports = {})
      : form(view, spooler, channel, {std::move(programDirectory), Ports(std::move(ports)), "talven"}) {
    view.Connect({[this](TControlId id) { form.Click(id); }, [this](TTimerId id) { form.Tick(id); },
                  [this] { form.FormClose(); }});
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
  static std::function<void(std::vector<TSerialPortName>&)> Ports(
      std::function<void(std::vector<TSerialPortName>&)> ports) {
    if (ports) return ports;
    return [](std::vector<TSerialPortName>&) {};  // tests never touch the station's ports
  }
};

}  // namespace talven::test
