// A window without a display, for tests: controls hold their design values, boxes are
// recorded and answered from a script, timers only record whether they run (a test
// fires their ticks), and the blocking waits are recorded instead of slept.
#pragma once

#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/FormView.h"

namespace talven {

enum class TBoxKind { Plain, Error, Question };

struct TShownBox {
  TBoxKind Kind;
  std::string Caption;
  std::string Text;
  bool operator==(const TShownBox&) const = default;
};
void PrintTo(const TShownBox& box, std::ostream* os);

class THeadlessFormView : public TFormView {
 public:
  THeadlessFormView();

  void Clear(TControlId list) override;
  void Append(TControlId list, const std::string& text, const std::string& value) override;
  int Count(TControlId list) const override;
  int ItemIndex(TControlId list) const override;
  void SetItemIndex(TControlId list, int index) override;
  std::string ItemValue(TControlId list, int index) const override;
  std::string Text(TControlId control) const override;
  void SetText(TControlId control, const std::string& text) override;
  bool Checked(TControlId checkBox) const override;
  bool Enabled(TControlId control) const override;
  void SetEnabled(TControlId control, bool enabled) override;
  void SetFontColor(TControlId control, TColor color) override;
  void StartTimer(TTimerId timer) override;
  void StopTimer(TTimerId timer) override;
  bool TimerRunning(TTimerId timer) const override;
  void ShowMessage(const std::string& caption, const std::string& text) override;
  void ShowError(const std::string& caption, const std::string& text) override;
  bool AskQuestion(const std::string& caption, const std::string& text) override;
  std::optional<std::string> ChooseFile(const std::string& filter) override;
  void ShowStatus(const std::string& text, bool alarm) override;
  void ShowUnit(const std::string& text, bool alarm) override;
  void Sleep(std::chrono::milliseconds duration) override;

  // What an operator does to a control.
  void SetChecked(TControlId checkBox, bool checked);
  std::vector<std::string> Items(TControlId list) const;
  std::optional<TColor> FontColor(TControlId control) const;

  std::vector<TShownBox> Boxes;
  std::deque<bool> QuestionAnswers;                       // empty: answer OK
  std::deque<std::optional<std::string>> FileChoices;     // empty: cancel
  std::vector<std::string> FileFilters;                   // as asked for
  struct TStatus {
    std::string Text;
    bool Alarm = false;
    bool operator==(const TStatus&) const = default;
  };
  TStatus Status;                       // what the status line shows now
  std::vector<TStatus> StatusHistory;   // every change, in order
  TStatus Unit;                         // what the unit strip shows now
  std::vector<std::chrono::milliseconds> Sleeps;
  bool SleepForReal = false;
  // Called at each blocking wait, for a test that looks at what the wait separates.
  std::function<void(std::chrono::milliseconds)> OnSleep;
  // Called while a box is shown, as the toolkit's box turns the event loop: a timer's
  // tick runs here while the handler waits for the operator.
  std::function<void()> WhileBoxShown;

 private:
  struct TState {
    std::string Text;
    std::vector<std::pair<std::string, std::string>> Items;
    int Index = -1;
    bool Checked = false;
    bool Enabled = true;
    std::optional<TColor> Color;
  };
  TState& At(TControlId control);
  const TState& At(TControlId control) const;

  std::vector<TState> controls_;
  bool timers_[2] = {false, false};
};

}  // namespace talven
