// Answers the system's message boxes and open dialogs of one thread, as an operator
// would, from a script of answers, and records what they showed. Works across processes
// too (a test driving the program), where only the icon's kind cannot be told apart.
//
// Thread contract: the watcher runs on a thread of its own; the watched thread must run
// its messages (a box's own loop does). The setters and readers may be called from any
// thread.
#pragma once

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/WideText_win32.h"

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

// The items of a drop-down list in another thread or process, each measured first so
// that no text is cut; a list that does not answer gives what it gave so far.
inline std::vector<std::string> ComboItems(HWND list) {
  std::vector<std::string> items;
  DWORD_PTR count = 0;
  ::SendMessageTimeoutW(list, CB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, 5000, &count);
  for (WPARAM i = 0; i < count; ++i) {
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(list, CB_GETLBTEXTLEN, i, 0, SMTO_ABORTIFHUNG, 5000, &length) ||
        length == static_cast<DWORD_PTR>(CB_ERR)) {
      break;
    }
    std::wstring text(length + 1, L'\0');
    ::SendMessageTimeoutW(list, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG, 5000,
                          &length);
    text.resize(std::min<std::size_t>(length, text.size() - 1));
    items.push_back(Utf8FromWide(text));
  }
  return items;
}

inline std::wstring ClassOf(HWND window) {
  wchar_t name[64] = L"";
  ::GetClassNameW(window, name, 64);
  return name;
}

// Answers whatever message box or open dialog comes up on the owner's thread.
class TBoxWatcher {
 public:
  // Watches the windows of thread `owner` (by default the calling thread); `seen` is
  // told of each box and dialog as it is answered.
  explicit TBoxWatcher(DWORD owner = ::GetCurrentThreadId(), std::function<void(const TSeenBox&)> seen = {},
                       std::function<void(const std::vector<std::string>&, const std::optional<std::string>&)>
                           dialog = {})
      : owner_(owner), onBox_(std::move(seen)), onDialog_(std::move(dialog)), thread_([this] { Watch(); }) {}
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
    // The system's icons are shared within a process: a box of this process shows the
    // very handle LoadIcon gives here (another process's box shows as Other).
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
    if (onBox_) onBox_(seen);
    if (const int hold = holdMs_; hold > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hold));
    Press(box, answer);
  }

  void AnswerFileDialog(HWND dialog) {
    const std::vector<std::string> types = ComboItems(::GetDlgItem(dialog, kFileTypeCombo));
    std::optional<std::string> file;
    {
      std::lock_guard lock(mutex_);
      fileTypes_.push_back(types);
      if (!files_.empty()) {
        file = files_.front();
        files_.pop_front();
      }
    }
    if (onDialog_) onDialog_(types, file);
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
    // On Windows a 10 ms sleep lasts a timer tick: the bound is the clock's, not a count.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::IsWindow(dialog) && ::IsWindowVisible(dialog) && std::chrono::steady_clock::now() < deadline) ::Sleep(10);
  }

  const DWORD owner_;
  const std::function<void(const TSeenBox&)> onBox_;
  const std::function<void(const std::vector<std::string>&, const std::optional<std::string>&)> onDialog_;
  std::atomic<bool> stop_{false};
  std::atomic<int> holdMs_{0};
  mutable std::mutex mutex_;
  std::deque<int> answers_;
  std::deque<std::optional<std::string>> files_;
  std::vector<TSeenBox> seen_;
  std::vector<std::vector<std::string>> fileTypes_;
  std::thread thread_;
};

}  // namespace talven::test
