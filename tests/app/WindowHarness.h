// The real window for tests: TQtFormView with TForm1 behind it, real mouse clicks on its
// buttons, and a watcher that answers the modal boxes and the file dialog the way an
// operator would, recording what they showed.
#pragma once

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Main.h"
#include "app/qt/QtFormView.h"
#include "app/qt/QtNotifyChannel.h"
#include "tests/app/TestFiles.h"

namespace talven::test {

struct TSeenBox {
  std::string Caption;
  std::string Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons Buttons;
  std::vector<std::string> ButtonTexts;
};

// Answers whatever modal box or dialog comes up, from a script of answers.
class TBoxWatcher {
 public:
  TBoxWatcher() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
    timer_.start();
  }

  std::vector<TSeenBox> Seen;
  std::deque<QMessageBox::StandardButton> Answers;  // empty: the first button
  std::deque<std::optional<std::string>> Files;     // empty: cancel
  std::vector<std::string> FileFilters;

 private:
  void Answer() {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      TSeenBox seen{box->windowTitle().toStdString(), box->text().toStdString(), box->icon(),
                    box->standardButtons(), {}};
      for (QAbstractButton* button : box->buttons()) seen.ButtonTexts.push_back(button->text().toStdString());
      Seen.push_back(seen);
      QMessageBox::StandardButton answer = QMessageBox::Ok;
      if (!Answers.empty()) {
        answer = Answers.front();
        Answers.pop_front();
      }
      QAbstractButton* button = box->button(answer);
      if (button == nullptr) button = box->buttons().front();
      button->click();
    } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
      FileFilters.push_back(dialog->nameFilters().join(";;").toStdString());
      std::optional<std::string> file;
      if (!Files.empty()) {
        file = Files.front();
        Files.pop_front();
      }
      if (file) {
        dialog->selectFile(QString::fromStdString(*file));
        static_cast<QDialog*>(dialog)->accept();
      } else {
        dialog->reject();
      }
    }
  }
  QTimer timer_;
};

class TWindowHarness {
 public:
  TWindowHarness(Spooler& spooler, std::filesystem::path programDirectory,
                 std::function<void(std::vector<TSerialPortName>&)> ports = {}, TJobFollowing following = {})
      : form(view, spooler, channel, WithFollowing(TestEnvironment(programDirectory, std::move(ports)), following)) {
    view.Connect({[this](TControlId id) {
                    clicks.push_back(id);
                    form.Click(id);
                  },
                  [this](TTimerId id) { form.Tick(id); }, [this] { form.FormClose(); }});
    form.FormCreate();
    view.Show();
  }

  // A real left click in the middle of the button.
  void Click(TControlId button) { QTest::mouseClick(view.Widget(button), Qt::LeftButton); }

  // Runs the event loop until `done` holds or the time is up.
  static bool RunUntil(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
      if (clock.elapsed() > timeout.count()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QTest::qWait(5);
    }
    return true;
  }
  static void RunFor(std::chrono::milliseconds duration) { QTest::qWait(static_cast<int>(duration.count())); }

  // Runs the event loop until every job handed to the worker has been handed to the
  // spooler and its result has reached the window (a box it shows included).
  bool Settle(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    if (!RunUntil([this] { return form.Jobs().Waiting() == 0; }, timeout)) return false;
    // The last results were posted before the worker counted their jobs as ended.
    QCoreApplication::processEvents();
    return RunUntil([] { return QApplication::activeModalWidget() == nullptr; }, timeout);
  }

  QComboBox* List(TControlId id) const { return qobject_cast<QComboBox*>(view.Widget(id)); }
  void Select(TControlId list, const std::string& text) {
    QComboBox* combo = List(list);
    combo->setCurrentIndex(combo->findText(QString::fromStdString(text)));
  }

  // The status line's text and whether it is red.
  std::string Status() const { return view.StatusLine()->text().toStdString(); }
  bool StatusIsRed() const {
    return view.StatusLine()->palette().color(QPalette::WindowText) == QColor(255, 0, 0);
  }
  // The unit strip's, likewise.
  std::string Unit() const { return view.UnitStrip()->text().toStdString(); }
  bool UnitIsRed() const { return view.UnitStrip()->palette().color(QPalette::WindowText) == QColor(255, 0, 0); }

  // Every click the window handed to TForm1::Click, in order.
  std::vector<TControlId> clicks;
  TBoxWatcher boxes;
  TQtNotifyChannel channel;
  TQtFormView view;
  TForm1 form;

 private:
  static TFormEnvironment WithFollowing(TFormEnvironment environment, TJobFollowing following) {
    environment.Following = following;
    return environment;
  }
};

}  // namespace talven::test
