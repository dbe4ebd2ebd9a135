// What TForm1's handlers reach of the window: the controls, the timers, the three kinds
// of message box and the file dialog. A Qt backend draws real widgets; a headless
// backend records everything for tests.
//
// Thread contract: every call belongs to the window's thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "app/Form.h"

namespace talven {

class TFormView {
 public:
  virtual ~TFormView() = default;

  // Drop-down lists. Each item may carry a value behind its text (a full path).
  virtual void Clear(TControlId list) = 0;
  virtual void Append(TControlId list, const std::string& text, const std::string& value) = 0;
  virtual int Count(TControlId list) const = 0;
  virtual int ItemIndex(TControlId list) const = 0;  // -1: no selection
  virtual void SetItemIndex(TControlId list, int index) = 0;
  virtual std::string ItemValue(TControlId list, int index) const = 0;

  // Caption of a button, label or check box; text of a text field; the text shown by a
  // list ("" with no selection).
  virtual std::string Text(TControlId control) const = 0;
  virtual void SetText(TControlId control, const std::string& text) = 0;
  virtual bool Checked(TControlId checkBox) const = 0;
  virtual bool Enabled(TControlId control) const = 0;
  virtual void SetEnabled(TControlId control, bool enabled) = 0;
  virtual void SetFontColor(TControlId control, TColor color) = 0;

  virtual void StartTimer(TTimerId timer) = 0;
  virtual void StopTimer(TTimerId timer) = 0;
  virtual bool TimerRunning(TTimerId timer) const = 0;

  // Plain box: the given caption (the application's title), no icon, one OK button.
  virtual void ShowMessage(const std::string& caption, const std::string& text) = 0;
  // Error box owned by the window: the given caption, the error icon, one OK button.
  virtual void ShowError(const std::string& caption, const std::string& text) = 0;
  // Question box owned by the window with OK and Cancel; true for OK.
  virtual bool AskQuestion(const std::string& caption, const std::string& text) = 0;
  // The open dialog; the full path of the chosen file, or none when cancelled.
  virtual std::optional<std::string> ChooseFile(const std::string& filter) = 0;

  // The status line under the panels: the latest action and how it stands. An alarm
  // (a job that failed, or that the queue aborted or stopped) shows in red.
  virtual void ShowStatus(const std::string& text, bool alarm) = 0;
  // The unit strip under the status line: the unit on the bench and its steps. An alarm
  // (its records cannot be written, a failed step) shows in red.
  virtual void ShowUnit(const std::string& text, bool alarm) = 0;

  // A blocking wait on the window's thread: no tick or click is handled during it.
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

}  // namespace talven
