#include "app/qt/QtFormView.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QTranslator>
#include <thread>

namespace talven {

namespace {

QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string S(const QString& text) { return text.toUtf8().toStdString(); }

QFont ControlFont(int pixels, bool bold) {
  QFont font;
  // Named explicitly: otherwise Qt's pick for Chinese characters depends on the locale.
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("WenQuanYi Micro Hei")});
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

void SetTextColor(QWidget* widget, TColor color) {
  QPalette palette = widget->palette();
  const QColor qcolor(color.Red, color.Green, color.Blue);
  palette.setColor(QPalette::WindowText, qcolor);
  palette.setColor(QPalette::ButtonText, qcolor);
  palette.setColor(QPalette::Text, qcolor);
  widget->setPalette(palette);
}

// The status line and the unit strip below it look alike: sunken, the status font,
// their text stopping before the control at their right end.
QLabel* Strip(QWidget* window, const QString& name, int top, int height) {
  auto* strip = new QLabel(window);
  strip->setObjectName(name);
  strip->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  strip->setFont(ControlFont(kStatusFontPixels, false));
  strip->setIndent(6);
  strip->setGeometry(0, top, kClientWidth - kStatusButtonWidth, height);
  return strip;
}

void ShowInStrip(QLabel* strip, const std::string& text, bool alarm) {
  SetTextColor(strip, alarm ? clRed : clBlack);
  strip->setText(Q(text));
}

}  // namespace

class TQtWindow : public QWidget {
 public:
  std::function<void()> OnClose;

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (OnClose) OnClose();
    event->accept();
  }
};

TQtFormView::TQtFormView() : window_(std::make_unique<TQtWindow>()) {
  window_->setWindowTitle(Q(kWindowCaption));
  window_->setFont(ControlFont(kWindowFontPixels, false));
  window_->setFixedSize(kClientWidth, kWindowClientHeight);

  const auto controls = FormControls();
  widgets_.resize(controls.size(), nullptr);
  for (const TControlSpec& design : controls) {
    QWidget* parent = design.Parent ? widgets_[static_cast<std::size_t>(*design.Parent)] : window_.get();
    QWidget* widget = nullptr;
    switch (design.Kind) {
      case TControlKind::Panel: {
        auto* frame = new QFrame(parent);
        frame->setFrameStyle(QFrame::Box | QFrame::Plain);
        frame->setLineWidth(1);
        widget = frame;
        break;
      }
      case TControlKind::Label:
        widget = new QLabel(Q(design.Caption), parent);
        break;
      case TControlKind::ComboBox: {
        auto* combo = new QComboBox(parent);  // not editable: pick only
        for (std::string_view item : design.Items) combo->addItem(Q(item), Q(item));
        combo->setCurrentIndex(design.DefaultIndex);
        widget = combo;
        break;
      }
      case TControlKind::Button: {
        auto* button = new QPushButton(Q(design.Caption), parent);
        button->setAutoDefault(false);
        const TControlId id = design.Id;
        QObject::connect(button, &QPushButton::clicked, button, [this, id] {
          if (handlers_.Click) handlers_.Click(id);
        });
        widget = button;
        break;
      }
      case TControlKind::CheckBox: {
        auto* check = new QCheckBox(Q(design.Caption), parent);
        check->setChecked(design.Checked);
        widget = check;
        break;
      }
      case TControlKind::Edit: {
        auto* edit = new QLineEdit(Q(design.Caption), parent);
        edit->setCursorPosition(0);
        widget = edit;
        break;
      }
    }
    widget->setObjectName(Q(design.Name));
    widget->setFont(ControlFont(design.FontPixels, design.Bold));
    if (design.FontColor) SetTextColor(widget, *design.FontColor);
    widget->setEnabled(design.Enabled);
    if (design.Width > 0 && design.Height > 0) {
      widget->setGeometry(design.Left, design.Top, design.Width, design.Height);
    } else {
      widget->adjustSize();
      widget->move(design.Left, design.Top);
    }
    widgets_[static_cast<std::size_t>(design.Id)] = widget;
  }

  status_ = Strip(window_.get(), QStringLiteral("statusLine"), kClientHeight, kStatusBarHeight);
  unit_ = Strip(window_.get(), QStringLiteral("unitStrip"), kClientHeight + kStatusBarHeight, kUnitStripHeight);

  for (const TTimerSpec& design : FormTimers()) {
    auto* timer = new QTimer(window_.get());
    timer->setObjectName(Q(design.Name));
    timer->setInterval(design.IntervalMs);
    const TTimerId id = design.Id;
    QObject::connect(timer, &QTimer::timeout, timer, [this, id] {
      if (handlers_.Tick) handlers_.Tick(id);
    });
    timers_[static_cast<std::size_t>(design.Id)] = timer;
  }
  window_->OnClose = [this] {
    if (handlers_.Close) handlers_.Close();
  };
}

TQtFormView::~TQtFormView() = default;

void TQtFormView::Connect(THandlers handlers) { handlers_ = std::move(handlers); }

void TQtFormView::Show() {
  window_->show();
  if (const QScreen* screen = window_->screen()) {
    QRect frame = window_->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window_->move(frame.topLeft());
  }
}

QWidget* TQtFormView::Window() const { return window_.get(); }
QWidget* TQtFormView::Widget(TControlId control) const { return widgets_[static_cast<std::size_t>(control)]; }
QTimer* TQtFormView::Timer(TTimerId timer) const { return timers_[static_cast<std::size_t>(timer)]; }

QComboBox* TQtFormView::List(TControlId list) const { return qobject_cast<QComboBox*>(Widget(list)); }

void TQtFormView::Clear(TControlId list) { List(list)->clear(); }

void TQtFormView::Append(TControlId list, const std::string& text, const std::string& value) {
  QComboBox* combo = List(list);
  // A drop-down list starts with no selection; QComboBox would select the first item.
  const int index = combo->currentIndex();
  combo->addItem(Q(text), Q(value));
  combo->setCurrentIndex(index);
}

int TQtFormView::Count(TControlId list) const { return List(list)->count(); }
int TQtFormView::ItemIndex(TControlId list) const { return List(list)->currentIndex(); }
void TQtFormView::SetItemIndex(TControlId list, int index) { List(list)->setCurrentIndex(index); }
std::string TQtFormView::ItemValue(TControlId list, int index) const {
  return S(List(list)->itemData(index).toString());
}

std::string TQtFormView::Text(TControlId control) const {
  QWidget* widget = Widget(control);
  if (auto* combo = qobject_cast<QComboBox*>(widget)) return S(combo->currentText());
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return S(button->text());
  if (auto* label = qobject_cast<QLabel*>(widget)) return S(label->text());
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return S(edit->text());
  return {};
}

void TQtFormView::SetText(TControlId control, const std::string& text) {
  QWidget* widget = Widget(control);
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setText(Q(text));
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(Q(text));
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    edit->setText(Q(text));
    edit->setCursorPosition(0);
  }
}

bool TQtFormView::Checked(TControlId checkBox) const {
  auto* check = qobject_cast<QCheckBox*>(Widget(checkBox));
  return check != nullptr && check->isChecked();
}

bool TQtFormView::Enabled(TControlId control) const { return Widget(control)->isEnabled(); }
void TQtFormView::SetEnabled(TControlId control, bool enabled) { Widget(control)->setEnabled(enabled); }
void TQtFormView::SetFontColor(TControlId control, TColor color) { SetTextColor(Widget(control), color); }

void TQtFormView::StartTimer(TTimerId timer) { Timer(timer)->start(); }
void TQtFormView::StopTimer(TTimerId timer) { Timer(timer)->stop(); }
bool TQtFormView::TimerRunning(TTimerId timer) const { return Timer(timer)->isActive(); }

void TQtFormView::ShowMessage(const std::string& caption, const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, Q(caption), Q(text), QMessageBox::Ok, window_.get());
  box.exec();
}

void TQtFormView::ShowError(const std::string& caption, const std::string& text) {
  QMessageBox box(QMessageBox::Critical, Q(caption), Q(text), QMessageBox::Ok, window_.get());
  box.exec();
}

bool TQtFormView::AskQuestion(const std::string& caption, const std::string& text) {
  QMessageBox box(QMessageBox::Question, Q(caption), Q(text), QMessageBox::Ok | QMessageBox::Cancel,
                  window_.get());
  box.setDefaultButton(QMessageBox::Ok);
  return box.exec() == QMessageBox::Ok;
}

std::optional<std::string> TQtFormView::ChooseFile(const std::string& filter) {
  QFileDialog dialog(window_.get());
  dialog.setObjectName(QStringLiteral("dlgOpenFile"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setNameFilter(QtFileFilter(filter));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return S(QFileInfo(dialog.selectedFiles().front()).absoluteFilePath());
}

void TQtFormView::ShowStatus(const std::string& text, bool alarm) { ShowInStrip(status_, text, alarm); }

void TQtFormView::ShowUnit(const std::string& text, bool alarm) { ShowInStrip(unit_, text, alarm); }

void TQtFormView::Sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

QString QtFileFilter(const std::string& filter) {
  const QStringList parts = Q(filter).split(QLatin1Char('|'));
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    filters << parts[i] + QStringLiteral(" (") + QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')) +
                   QLatin1Char(')');
  }
  return filters.join(QStringLiteral(";;"));
}

void PrepareQtApplication() {
  // Beside the program first, so a copied folder can carry its own fonts.
  const QStringList folders = {QCoreApplication::applicationDirPath() + QStringLiteral("/fonts"),
                               QStringLiteral("/usr/share/wine/fonts")};
  for (const char* file : {"tahoma.ttf", "tahomabd.ttf"}) {
    for (const QString& folder : folders) {
      if (QFontDatabase::addApplicationFont(folder + QLatin1Char('/') + QLatin1String(file)) >= 0) break;
    }
  }
  static QTranslator translator;
  if (translator.load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(&translator);
  }
}

}  // namespace talven
