// talven.exe under Wine, as a station runs it, with the operator's hands beside it: the
// program is copied into a folder of the test's (its test files lie there) and started
// with Wine's winspool trace on its standard error; the window driver (WindowDriver.cpp)
// clicks, picks, reads and answers boxes in it.
//
// Thread contract: everything from the test's main thread (TWineProbe's rule).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/wine/WineProbe.h"

namespace talven::test {

struct TShownBox {
  std::string Caption;
  std::string Text;
  bool Icon = false;    // another process's box tells only whether it has one
  std::string Buttons;  // "ok" or "ok,cancel"
  bool operator==(const TShownBox&) const = default;
};

struct TWindowGeometry {
  int ClientWidth = 0, ClientHeight = 0;
  int ClientLeft = 0, ClientTop = 0;  // inside the frame
  int FrameWidth = 0, FrameHeight = 0;
};

class TTalvenOnWine {
 public:
  // Why these tests cannot run here (no Wine, no Windows build), or nullopt.
  static std::optional<std::string> MissingReason();
  static std::filesystem::path Program();  // the Windows build's talven.exe

  // Copies talven.exe into `folder`, starts it with `environment` ("NAME=VALUE") added and
  // waits for its window.
  TTalvenOnWine(const TWineSuite& suite, const std::filesystem::path& folder,
                const std::vector<std::string>& environment = {});
  // Starts the program where it is (a Windows path: an installed one) and waits for it.
  TTalvenOnWine(const TWineSuite& suite, const std::string& windowsProgram,
                const std::vector<std::string>& environment = {});
  // Kills what still runs.
  ~TTalvenOnWine();
  TTalvenOnWine(const TTalvenOnWine&) = delete;
  TTalvenOnWine& operator=(const TTalvenOnWine&) = delete;

  const TWindowGeometry& Geometry() const { return geometry_; }

  // The control's own click; returns when the handler has (boxes answered meanwhile).
  void Click(const std::string& control);
  // `count` clicks of the operator's mouse in the middle of the control, 120 ms apart (a
  // quick second click falls within the double-click time): X events on the run's
  // display. Returns once they are sent, not handled.
  void MouseClicks(const std::string& control, int count);
  bool Select(const std::string& list, const std::string& text);
  void Check(const std::string& box, bool checked);
  std::string Text(const std::string& control);
  std::vector<std::string> Items(const std::string& list);
  bool Enabled(const std::string& control);
  std::string Status();  // the status line's text
  bool StatusIsRed();     // its text drawn in red
  std::string Unit();     // the unit strip's text
  // Writes `text` into the unit strip from outside, drawn in the program's colour there: a
  // sample line for a screenshot.
  void SetUnitText(const std::string& text);
  // How the next boxes are answered ("ok", "cancel"); by default their first button.
  void AnswerBoxes(const std::vector<std::string>& answers);
  // The file the next open dialog chooses (a Windows path).
  void ChooseFile(const std::string& windowsPath);
  // As by the window's close box.
  void Close();
  // As at a sign-out: whether the program let the session end; the end itself follows.
  bool EndSession();
  // Whether the program's window still exists (hidden after a close, until the end).
  bool WindowExists();

  // The boxes shown so far, in order; waits until there are at least `count`.
  std::vector<TShownBox> Boxes(std::size_t count = 0, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The file types each open dialog offered so far.
  std::vector<std::string> DialogTypes();

  // Waits for the program's end: its exit status, or nullopt (then it is killed).
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
  // Its standard error: its own lines and Wine's winspool trace.
  std::string ErrorOutput() const;
  // The documents it started, as winspool received their names.
  std::vector<std::string> DocumentNames() const;

  // The Windows name of a Linux path (drive Z: is the root).
  static std::string WindowsPath(const std::filesystem::path& path) {
    std::string windows = "Z:" + path.string();
    for (char& c : windows) c = c == '/' ? '\\' : c;
    return windows;
  }

 private:
  TWineProbe::Fields Ask(const TWineProbe::Fields& command, const std::string& answer,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));
  void Collect(const TWineProbe::Fields& event);
  void CollectEvents();

  std::string display_;  // the Wine run's X display
  std::unique_ptr<TWineProbe> program_;
  std::unique_ptr<TWineProbe> driver_;
  TWindowGeometry geometry_;
  std::vector<TShownBox> boxes_;
  std::vector<std::string> dialogs_;
};

}  // namespace talven::test
