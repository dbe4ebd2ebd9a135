// The window on Qt Widgets, built from the form description. Clicks and timer ticks are
// routed to the handlers given by Connect.
//
// Thread contract: the GUI thread only.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

#include "app/FormView.h"

class QComboBox;
class QLabel;

namespace talven {

class TQtWindow;

class TQtFormView : public TFormView {
 public:
  TQtFormView();
  ~TQtFormView() override;

  struct THandlers {
    std::function<void(TControlId)> Click;
    std::function<void(TTimerId)> Tick;
    std::function<void()> Close;
  };
  void Connect(THandlers handlers);
  // Fixed size, centred on the screen.
  void Show();

  QWidget* Window() const;
  QWidget* Widget(TControlId control) const;
  QTimer* Timer(TTimerId timer) const;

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
  QLabel* StatusLine() const { return status_; }
  QLabel* UnitStrip() const { return unit_; }

 private:
  QComboBox* List(TControlId list) const;

  std::unique_ptr<TQtWindow> window_;
  std::vector<QWidget*> widgets_;  // by control id; owned by the window
  std::array<QTimer*, 2> timers_{};
  QLabel* status_ = nullptr;
  QLabel* unit_ = nullptr;
  THandlers handlers_;
};

// Makes Tahoma available (it ships outside fontconfig's path) and loads Chinese texts
// for the standard buttons of message boxes and the file dialog.
void PrepareQtApplication();

// "Firmware(.bin)|*.bin" (description|pattern pairs) to Qt's "Firmware(.bin) (*.bin)".
QString QtFileFilter(const std::string& filter);

}  // namespace talven
