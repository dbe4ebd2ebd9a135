// The operator's hands for end-to-end tests of talven.exe under Wine: a Windows program
// that finds the program's window, clicks its buttons with their own click message,
// picks list items, ticks boxes, reads what the controls show, and answers the message
// boxes and the open dialog the program puts up. Driven line by line (ProbeLines.h)
// from the Linux side, which holds the scheduler, the printer and the serial line.
//
//   window                 -> "window\t<client w>\t<client h>\t<client x>\t<client y>\t<frame w>\t<frame h>"
//                             (client origin inside the frame), once the window is up
//   click\t<control>       -> "clicked", once the handler (and every box it showed) is done
//   select\t<list>\t<text> -> "selected\t<1|0>" (text "": nothing selected)
//   check\t<box>\t<1|0>    -> "checked"
//   text\t<control>        -> "text\t<what it shows>" (a list: its selection)
//   items\t<list>          -> "items\t<item>..."
//   enabled\t<control>     -> "enabled\t<1|0>"
//   rect\t<control>        -> "rect\t<x>\t<y>\t<w>\t<h>": where it is on the screen
//   status                 -> "status\t<the status line's text>"
//   statuscolour           -> "statuscolour\t<red|plain>": whether the status line's text is
//                             drawn in red (its pixels, as the screen shows them)
//   unit                   -> "unit\t<the unit strip's text>"
//   setunit\t<text>        -> "unitset": the unit strip's text set from here (WM_SETTEXT), in the
//                             program's colour: a sample line for a screenshot
//   answer\t<ok|cancel>... -> "answers": how the next message boxes are answered
//   file\t<path>           -> "files": the next open dialog chooses it ("" cancels)
//   close                  -> "closing": the window is asked to close, as by its close box
//   exists                 -> "exists\t<1|0>": the window (hidden after a close) still exists
//   endsession             -> "ending\t<1|0>": the session ends, as at a sign-out: whether the
//                             window let it (WM_QUERYENDSESSION), then WM_ENDSESSION is posted
//   quit
// Events, as they happen: "box\t<caption>\t<text>\t<icon 1|0>\t<buttons: ok,cancel...>",
// "dialog\t<file types joined by |>\t<chosen path or empty>".
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/Form.h"
#include "app/win32/Win32FormView.h"
#include "common/WideText_win32.h"
#include "tests/wine/ProbeLines.h"
#include "tests/win32app/BoxWatcher.h"
#include "tests/win32app/TextPixels.h"

namespace {

using talven::test::Answer;
using talven::test::TBoxIcon;
using talven::test::TSeenBox;

std::mutex outputMutex;  // the answer lines and the watcher's event lines interleave

void Say(const std::vector<std::string>& fields) {
  std::lock_guard lock(outputMutex);
  Answer(fields);
}

// Whether some of the text's pixels are red, as the screen shows them.
bool TextIsRed(HWND strip) { return talven::test::TextPixelsOnScreen(strip).Red > 5; }

std::optional<talven::TControlId> ControlNamed(const std::string& name) {
  for (const talven::TControlSpec& design : talven::FormControls()) {
    if (design.Name == name) return design.Id;
  }
  return std::nullopt;
}

struct TFind {
  int Id;
  HWND Found;
};

BOOL CALLBACK FindChild(HWND child, LPARAM param) {
  auto* find = reinterpret_cast<TFind*>(param);
  if (::GetDlgCtrlID(child) == find->Id) {
    find->Found = child;
    return FALSE;
  }
  return TRUE;
}

class TDriver {
 public:
  // False ends the program.
  bool Handle(const std::vector<std::string>& f) {
    const std::string& c = f[0];
    if (c == "quit") return false;
    if (c == "window") {
      FindWindow();
      return true;
    }
    if (c == "answer") {
      std::deque<int> answers;
      for (std::size_t i = 1; i < f.size(); ++i) answers.push_back(f[i] == "cancel" ? IDCANCEL : IDOK);
      Watcher().Answer(std::move(answers));
      Say({"answers"});
      return true;
    }
    if (c == "file" && f.size() == 2) {
      Watcher().ChooseFiles({f[1].empty() ? std::nullopt : std::optional<std::string>(f[1])});
      Say({"files"});
      return true;
    }
    if (c == "close") {
      ::PostMessageW(window_, WM_CLOSE, 0, 0);
      Say({"closing"});
      return true;
    }
    if (c == "endsession") {
      if (window_ == nullptr) FindWindow();
      DWORD_PTR allowed = 0;
      ::SendMessageTimeoutW(window_, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 30000, &allowed);
      // Posted, so that this driver goes on answering while the program finishes.
      ::PostMessageW(window_, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
      Say({"ending", allowed != 0 ? "1" : "0"});
      return true;
    }
    if (c == "exists") {
      Say({"exists", ::IsWindow(window_) ? "1" : "0"});
      return true;
    }
    if (c == "status") {
      Say({"status", talven::test::WindowTextOf(Child(talven::kStatusLineId))});
      return true;
    }
    if (c == "statuscolour") {
      Say({"statuscolour", TextIsRed(Child(talven::kStatusLineId)) ? "red" : "plain"});
      return true;
    }
    if (c == "unit") {
      Say({"unit", talven::test::WindowTextOf(Child(talven::kUnitStripId))});
      return true;
    }
    if (c == "setunit" && f.size() == 2) {
      HWND strip = Child(talven::kUnitStripId);
      DWORD_PTR ignored = 0;
      ::SendMessageTimeoutW(strip, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(talven::WideFromUtf8(f[1]).c_str()),
                            SMTO_NORMAL, 5000, &ignored);
      ::InvalidateRect(strip, nullptr, TRUE);
      Say({"unitset"});
      return true;
    }
    const std::optional<talven::TControlId> id = f.size() >= 2 ? ControlNamed(f[1]) : std::nullopt;
    if (!id) {
      Say({"error", "unknown command or control: " + talven::test::JoinTabs(f)});
      return true;
    }
    HWND control = Child(talven::Win32ControlId(*id));
    if (c == "click") {
      // Sent, not posted: it returns when the handler has, boxes answered meanwhile.
      DWORD_PTR ignored = 0;
      ::SendMessageTimeoutW(control, BM_CLICK, 0, 0, SMTO_NORMAL, 300000, &ignored);
      Say({"clicked"});
    } else if (c == "select" && f.size() == 3) {
      const std::vector<std::string> items = talven::test::ComboItems(control);
      int index = -1;
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i] == f[2]) index = static_cast<int>(i);
      }
      // "" leaves the list with nothing selected, as a station without that port.
      if (index >= 0 || f[2].empty()) ::SendMessageW(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
      Say({"selected", index >= 0 || f[2].empty() ? "1" : "0"});
    } else if (c == "check" && f.size() == 3) {
      ::SendMessageW(control, BM_SETCHECK, f[2] == "1" ? BST_CHECKED : BST_UNCHECKED, 0);
      Say({"checked"});
    } else if (c == "text") {
      const talven::TControlKind kind = talven::Control(*id).Kind;
      if (kind == talven::TControlKind::ComboBox) {
        const auto index = ::SendMessageW(control, CB_GETCURSEL, 0, 0);
        const std::vector<std::string> items = talven::test::ComboItems(control);
        Say({"text", index >= 0 && static_cast<std::size_t>(index) < items.size() ? items[index] : ""});
      } else {
        Say({"text", talven::test::WindowTextOf(control)});
      }
    } else if (c == "items") {
      std::vector<std::string> line{"items"};
      for (const std::string& item : talven::test::ComboItems(control)) line.push_back(item);
      Say(line);
    } else if (c == "enabled") {
      Say({"enabled", ::IsWindowEnabled(control) ? "1" : "0"});
    } else if (c == "rect") {
      RECT r{};
      ::GetWindowRect(control, &r);
      Say({"rect", std::to_string(r.left), std::to_string(r.top), std::to_string(r.right - r.left),
           std::to_string(r.bottom - r.top)});
    } else {
      Say({"error", "unknown command: " + c});
    }
    return true;
  }

 private:
  void FindWindow() {
    const std::wstring caption = talven::WideFromUtf8(talven::kWindowCaption);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((window_ = ::FindWindowW(L"TalvenForm", caption.c_str())) == nullptr || !::IsWindowVisible(window_)) {
      if (std::chrono::steady_clock::now() > deadline) {
        Say({"error", "no window \"TALVEN V2.06\" within 60 s"});
        return;
      }
      ::Sleep(20);
    }
    const DWORD thread = ::GetWindowThreadProcessId(window_, nullptr);
    watcher_ = std::make_unique<talven::test::TBoxWatcher>(
        thread,
        [](const TSeenBox& box) {
          std::string buttons;
          for (int button : box.Buttons) {
            if (!buttons.empty()) buttons += ',';
            buttons += button == IDOK ? "ok" : button == IDCANCEL ? "cancel" : std::to_string(button);
          }
          Say({"box", box.Caption, box.Text, box.Icon == TBoxIcon::None ? "0" : "1", buttons});
        },
        [](const std::vector<std::string>& types, const std::optional<std::string>& chosen) {
          std::string joined;
          for (const std::string& type : types) joined += (joined.empty() ? "" : "|") + type;
          Say({"dialog", joined, chosen.value_or("")});
        });
    RECT client{};
    RECT frame{};
    ::GetClientRect(window_, &client);
    ::GetWindowRect(window_, &frame);
    POINT origin{0, 0};
    ::ClientToScreen(window_, &origin);
    Say({"window", std::to_string(client.right), std::to_string(client.bottom), std::to_string(origin.x - frame.left),
         std::to_string(origin.y - frame.top), std::to_string(frame.right - frame.left),
         std::to_string(frame.bottom - frame.top)});
  }

  talven::test::TBoxWatcher& Watcher() {
    if (!watcher_) FindWindow();
    return *watcher_;
  }

  HWND Child(int id) {
    if (window_ == nullptr) FindWindow();
    TFind find{id, nullptr};
    ::EnumChildWindows(window_, &FindChild, reinterpret_cast<LPARAM>(&find));
    return find.Found;
  }

  HWND window_ = nullptr;
  std::unique_ptr<talven::test::TBoxWatcher> watcher_;
};

}  // namespace

int main() {
  TDriver driver;
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::vector<std::string> fields = talven::test::SplitTabs(line);
    if (fields.empty() || fields[0].empty()) continue;
    if (!driver.Handle(fields)) break;
  }
  return 0;
}
