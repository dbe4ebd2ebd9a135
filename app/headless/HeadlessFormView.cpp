#include "app/headless/HeadlessFormView.h"

#include <stdexcept>
#include <thread>

namespace talven {

void PrintTo(const TShownBox& box, std::ostream* os) {
  static constexpr const char* kKinds[] = {"plain", "error", "question"};
  *os << kKinds[static_cast<int>(box.Kind)] << " box \"" << box.Caption << "\": \"" << box.Text << "\"";
}

THeadlessFormView::THeadlessFormView() {
  const auto controls = FormControls();
  controls_.resize(controls.size());
  for (const TControlSpec& design : controls) {
    TState& state = At(design.Id);
    state.Text = std::string(design.Caption);
    for (std::string_view item : design.Items) state.Items.emplace_back(item, item);
    state.Index = design.DefaultIndex;
    state.Checked = design.Checked;
    state.Enabled = design.Enabled;
    state.Color = design.FontColor;
  }
}

THeadlessFormView::TState& THeadlessFormView::At(TControlId control) {
  return controls_.at(static_cast<std::size_t>(control));
}
const THeadlessFormView::TState& THeadlessFormView::At(TControlId control) const {
  return controls_.at(static_cast<std::size_t>(control));
}

void THeadlessFormView::Clear(TControlId list) {
  At(list).Items.clear();
  At(list).Index = -1;
}
void THeadlessFormView::Append(TControlId list, const std::string& text, const std::string& value) {
  At(list).Items.emplace_back(text, value);
}
int THeadlessFormView::Count(TControlId list) const { return static_cast<int>(At(list).Items.size()); }
int THeadlessFormView::ItemIndex(TControlId list) const { return At(list).Index; }
void THeadlessFormView::SetItemIndex(TControlId list, int index) {
  TState& state = At(list);
  state.Index = index >= 0 && index < static_cast<int>(state.Items.size()) ? index : -1;
}
std::string THeadlessFormView::ItemValue(TControlId list, int index) const {
  return At(list).Items.at(static_cast<std::size_t>(index)).second;
}

std::string THeadlessFormView::Text(TControlId control) const {
  const TState& state = At(control);
  if (Control(control).Kind == TControlKind::ComboBox) {
    return state.Index >= 0 ? state.Items[static_cast<std::size_t>(state.Index)].first : std::string();
  }
  return state.Text;
}
void THeadlessFormView::SetText(TControlId control, const std::string& text) { At(control).Text = text; }
bool THeadlessFormView::Checked(TControlId checkBox) const { return At(checkBox).Checked; }
bool THeadlessFormView::Enabled(TControlId control) const { return At(control).Enabled; }
void THeadlessFormView::SetEnabled(TControlId control, bool enabled) { At(control).Enabled = enabled; }
void THeadlessFormView::SetFontColor(TControlId control, TColor color) { At(control).Color = color; }

void THeadlessFormView::StartTimer(TTimerId timer) { timers_[static_cast<int>(timer)] = true; }
void THeadlessFormView::StopTimer(TTimerId timer) { timers_[static_cast<int>(timer)] = false; }
bool THeadlessFormView::TimerRunning(TTimerId timer) const { return timers_[static_cast<int>(timer)]; }

void THeadlessFormView::ShowMessage(const std::string& caption, const std::string& text) {
  Boxes.push_back({TBoxKind::Plain, caption, text});
  if (WhileBoxShown) WhileBoxShown();
}
void THeadlessFormView::ShowError(const std::string& caption, const std::string& text) {
  Boxes.push_back({TBoxKind::Error, caption, text});
}
bool THeadlessFormView::AskQuestion(const std::string& caption, const std::string& text) {
  Boxes.push_back({TBoxKind::Question, caption, text});
  if (WhileBoxShown) WhileBoxShown();
  if (QuestionAnswers.empty()) return true;
  const bool answer = QuestionAnswers.front();
  QuestionAnswers.pop_front();
  return answer;
}
std::optional<std::string> THeadlessFormView::ChooseFile(const std::string& filter) {
  FileFilters.push_back(filter);
  if (FileChoices.empty()) return std::nullopt;
  std::optional<std::string> choice = FileChoices.front();
  FileChoices.pop_front();
  return choice;
}
void THeadlessFormView::ShowStatus(const std::string& text, bool alarm) {
  Status = {text, alarm};
  StatusHistory.push_back(Status);
}

void THeadlessFormView::ShowUnit(const std::string& text, bool alarm) { Unit = {text, alarm}; }

void THeadlessFormView::Sleep(std::chrono::milliseconds duration) {
  Sleeps.push_back(duration);
  if (OnSleep) OnSleep(duration);
  if (SleepForReal) std::this_thread::sleep_for(duration);
}

void THeadlessFormView::SetChecked(TControlId checkBox, bool checked) { At(checkBox).Checked = checked; }
std::vector<std::string> THeadlessFormView::Items(TControlId list) const {
  std::vector<std::string> texts;
  for (const auto& item : At(list).Items) texts.push_back(item.first);
  return texts;
}
std::optional<TColor> THeadlessFormView::FontColor(TControlId control) const { return At(control).Color; }

}  // namespace talven
