// The real window under Qt's offscreen platform: its design, the lists FormCreate fills,
// and the real message boxes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "tests/app/DesignedLooks.h"
#include "tests/app/TestFiles.h"
#include "tests/app/WindowHarness.h"
#include "tests/support/CupsdTest.h"
#include "tests/support/RecordingSpooler.h"
#include "transport/spooler/CupsSpooler.h"

namespace talven::test {
namespace {

using enum TControlId;

std::vector<std::string> Texts(QComboBox* combo) {
  std::vector<std::string> texts;
  for (int i = 0; i < combo->count(); ++i) texts.push_back(combo->itemText(i).toStdString());
  return texts;
}

TEST(Window, IsTheDesignedFixedWindow) {
  TRecordingSpooler spooler;
  TTempFolder folder;
  TWindowHarness window(spooler, folder.Path());
  QWidget* w = window.view.Window();
  EXPECT_EQ(w->windowTitle().toStdString(), "TALVEN V2.06");
  // The panels' 938 x 588 area, the status line below it and the unit strip below that.
  EXPECT_EQ(w->size(), QSize(938, 588 + 22 + 22));
  EXPECT_EQ(window.view.StatusLine()->geometry(), QRect(0, 588, 866, 22));
  EXPECT_EQ(window.view.UnitStrip()->geometry(), QRect(0, 610, 866, 22));
  EXPECT_EQ(w->minimumSize(), w->maximumSize()) << "the window must not be resizable";

  struct TPlace {
    TControlId Id;
    QRect Geometry;
    const char* Parent;
  };
  // A sample from every panel, straight from the design.
  const TPlace places[] = {
      {pnlUpdate, {8, 8, 458, 162}, ""},          {pnlTest_Other, {472, 312, 458, 273}, ""},
      {cbbDriver, {16, 42, 426, 21}, "pnlUpdate"}, {btnUpdateFW, {328, 104, 116, 42}, "pnlUpdate"},
      {btnCOM, {360, 32, 82, 60}, "pnlPrintData"}, {btnDrawer, {352, 112, 89, 41}, "pnlPrintData"},
      {cbbETHFile, {80, 368, 266, 21}, "pnlPrintData"}, {cbbCodePage, {112, 48, 330, 21}, "pnlBaseSet"},
      {btnSBaseSet, {16, 248, 426, 34}, "pnlBaseSet"}, {btnCutter_Continuous, {16, 120, 425, 58}, "pnlTest_Other"},
      {cbbBlackBlock, {16, 232, 313, 24}, "pnlTest_Other"},
      // The strips' controls, at their right ends, below the panels.
      {btnReadStatus, {866, 588, 72, 22}, ""},
      {btnNextUnit, {866, 610, 72, 22}, ""},
  };
  for (const TPlace& place : places) {
    QWidget* widget = window.view.Widget(place.Id);
    EXPECT_EQ(widget->geometry(), place.Geometry) << widget->objectName().toStdString();
    const std::string parent = widget->parentWidget() == w ? "" : widget->parentWidget()->objectName().toStdString();
    EXPECT_EQ(parent, place.Parent) << widget->objectName().toStdString();
  }
  // Labels are sized to their text: their corner is the design's.
  EXPECT_EQ(window.view.Widget(lbl7)->pos(), QPoint(176, 40));
  EXPECT_EQ(window.view.Widget(chkReprint)->pos(), QPoint(216, 168));
  // Nothing of the four panels reaches below their area, into the strips.
  for (const TControlSpec& design : FormControls()) {
    if (design.Kind != TControlKind::Panel && !design.Parent) continue;
    const QWidget* widget = window.view.Widget(design.Id);
    EXPECT_TRUE(QRect(0, 0, 938, 588).contains(QRect(widget->mapTo(w, QPoint(0, 0)), widget->size())))
        << design.Name;
  }
}

TEST(Window, FontsCaptionsAndColoursAsDesigned) {
  TRecordingSpooler spooler;
  TTempFolder folder;
  TWindowHarness window(spooler, folder.Path());
  for (const TDesignedLook& look : DesignedLooks()) {
    QWidget* widget = window.view.Widget(look.Id);
    EXPECT_EQ(window.view.Text(look.Id), look.Text);
    EXPECT_EQ(widget->font().pixelSize(), look.Pixels) << look.Text;
    EXPECT_EQ(widget->font().bold(), look.Bold) << look.Text;
    // Tahoma really is in use, not a fallback.
    EXPECT_EQ(QFontInfo(widget->font()).family().toStdString(), "Tahoma") << look.Text;
  }
  for (TControlId title : {lbl5, lbl6, lbl11, lbl16}) {
    EXPECT_EQ(window.view.Widget(title)->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  }
  // The unit strip looks like the status line above it.
  const QLabel* status = window.view.StatusLine();
  const QLabel* unit = window.view.UnitStrip();
  EXPECT_EQ(unit->font(), status->font());
  EXPECT_EQ(unit->font().pixelSize(), 12);
  EXPECT_EQ(unit->frameStyle(), status->frameStyle());
  EXPECT_EQ(unit->indent(), status->indent());
  EXPECT_EQ(unit->alignment(), status->alignment());
}

// Red pixels in a widget as drawn.
int RedPixels(QWidget* widget) {
  const QImage image = widget->grab().toImage();
  int red = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (pixel.red() > 160 && pixel.green() < 100 && pixel.blue() < 100) ++red;
    }
  }
  return red;
}

// The unit strip is empty until the form shows a unit, shows each text it is given, red
// on an alarm, and keeps apart from the status line above it.
TEST(Window, UnitStripShowsItsTextPlainOrRedApartFromTheStatusLine) {
  EXPECT_EQ(TQtFormView().UnitStrip()->text(), "");
  TRecordingSpooler spooler;
  TTempFolder folder;
  TWindowHarness window(spooler, folder.Path());
  window.view.ShowStatus("网口打印：已完成", false);
  const char* const unit = "TV8024A00917：固件 √ 打印 3/4 参数 — 切刀 —";
  for (bool alarm : {true, false}) {
    SCOPED_TRACE(alarm ? "alarm" : "plain");
    window.view.ShowUnit(unit, alarm);
    EXPECT_EQ(window.Unit(), unit);
    EXPECT_EQ(window.UnitIsRed(), alarm);
    EXPECT_EQ(RedPixels(window.view.UnitStrip()) > 20, alarm);
    EXPECT_EQ(window.Status(), "网口打印：已完成");
    EXPECT_FALSE(window.StatusIsRed());
  }
  window.view.ShowStatus("网口打印：任务被中止", true);
  EXPECT_TRUE(window.StatusIsRed());
  EXPECT_EQ(window.Unit(), unit);
  EXPECT_FALSE(window.UnitIsRed());
}

// 下一台 is a control like 读取状态: enabled from the start, where the operator's mouse
// finds it, and its click reaches the form.
TEST(Window, NextUnitIsClickedLikeReadStatus) {
  TRecordingSpooler spooler;
  TTempFolder folder;
  TWindowHarness window(spooler, folder.Path());
  for (TControlId control : {btnReadStatus, btnNextUnit}) {
    QWidget* button = window.view.Widget(control);
    SCOPED_TRACE(button->objectName().toStdString());
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(window.view.Window()->childAt(button->geometry().center()), button);
  }
  window.Click(btnNextUnit);
  EXPECT_EQ(window.clicks, std::vector<TControlId>{btnNextUnit});
}

TEST(Window, ControlsStartFromTheirDesignValues) {
  TRecordingSpooler spooler;
  TTempFolder folder;
  TWindowHarness window(spooler, folder.Path());
  EXPECT_EQ(Texts(window.List(cbbBaudrate)), (std::vector<std::string>{"9600", "19200", "38400", "57600", "115200"}));
  EXPECT_EQ(window.view.Text(cbbBaudrate), "19200");
  EXPECT_EQ(Texts(window.List(cbbCPBR)),
            (std::vector<std::string>{"4800", "9600", "19200", "38400", "57600", "115200", "1200"}));
  EXPECT_EQ(window.view.Text(cbbCPBR), "19200");
  EXPECT_EQ(window.view.Text(cbbCPPARITY), "NONE");
  EXPECT_EQ(window.view.Text(cbbFont), "FONT-A");
  EXPECT_EQ(window.view.Text(cbbDesity), "正常");
  EXPECT_EQ(window.view.Text(cbbCHS), "48");
  EXPECT_EQ(window.view.Text(cbbCutterTimes), "50");
  EXPECT_EQ(window.List(cbbCodePage)->count(), 49);
  EXPECT_EQ(window.view.Text(cbbCodePage), "CHINESE");
  EXPECT_TRUE(window.view.Checked(chkBuzzer) && window.view.Checked(chkDrawer) && window.view.Checked(chkCutter));
  EXPECT_FALSE(window.view.Checked(chkReprint) || window.view.Checked(chkBAP));
  EXPECT_EQ(window.view.Text(edtFirmwareFile), "打开打印机固件程序（*.BIN）");
  EXPECT_FALSE(window.view.Widget(edtFirmwareFile)->isEnabled());
  EXPECT_FALSE(window.List(cbbDriver)->isEditable());
  EXPECT_FALSE(window.view.TimerRunning(TTimerId::tmrCOM) || window.view.TimerRunning(TTimerId::tmrCutter));
  EXPECT_EQ(window.view.Timer(TTimerId::tmrCOM)->interval(), 100);
  EXPECT_EQ(window.view.Timer(TTimerId::tmrCutter)->interval(), 1500);
}

TEST(Window, TestFileListsComeFromTheProgramFolderTree) {
  TTempFolder folder;
  for (const char* name : {"b.bin", "A.BIN", "notes.txt", "z.rtt", "sub/c.bin", "sub/deeper/d.bin",
                           "sub/Y.RTT", ".git/hidden.bin", "other/e.Bin"}) {
    WriteFile(folder / name, {0x41});
  }
  TRecordingSpooler spooler;
  TWindowHarness window(spooler, folder.Path());
  const std::vector<std::string> expected{"A.BIN", "b.bin", "e.Bin", "c.bin", "d.bin"};
  for (TControlId list : {cbbCOMFile, cbbLPTFile, cbbUSBFile, cbbETHFile}) {
    EXPECT_EQ(Texts(window.List(list)), expected);
    EXPECT_EQ(window.List(list)->currentIndex(), 0);
  }
  EXPECT_EQ(Texts(window.List(cbbBlackBlock)), (std::vector<std::string>{"z.rtt", "Y.RTT"}));
  // The bare name is shown; the file is opened from where it was found.
  EXPECT_EQ(window.view.ItemValue(cbbLPTFile, 4), (folder / "sub/deeper/d.bin").string());
}

TEST(Window, NoTestFilesLeaveTheListsEmptyWithoutSelection) {
  TTempFolder folder;
  TRecordingSpooler spooler;
  TWindowHarness window(spooler, folder.Path());
  for (TControlId list : {cbbCOMFile, cbbLPTFile, cbbUSBFile, cbbETHFile, cbbBlackBlock, cbbCOM}) {
    EXPECT_EQ(window.List(list)->count(), 0);
    EXPECT_EQ(window.List(list)->currentIndex(), -1);
  }
  EXPECT_TRUE(window.boxes.Seen.empty());
}

TEST(Window, SerialPortsShowByNameAndKeepTheirPath) {
  TTempFolder folder;
  TRecordingSpooler spooler;
  TWindowHarness window(spooler, folder.Path(), [](std::vector<TSerialPortName>& ports) {
    ports = {{"ttyS0", "/dev/ttyS0"}, {"ttyUSB0", "/dev/ttyUSB0"}};
  });
  EXPECT_EQ(Texts(window.List(cbbCOM)), (std::vector<std::string>{"ttyS0", "ttyUSB0"}));
  EXPECT_EQ(window.view.Text(cbbCOM), "ttyS0");
  EXPECT_EQ(window.view.ItemValue(cbbCOM, 1), "/dev/ttyUSB0");
}

class WindowWithSpooler : public TCupsdTest {};

TEST_F(WindowWithSpooler, QueueListsSelectFirmwareParallelUsbNetwork) {
  for (const char* name : {"Delta", "alpha", "Charlie", "bravo", "echo"}) AddQueue(name);
  TCupsSpooler spooler;
  TTempFolder folder;
  TWindowHarness window(spooler, folder.Path());
  const std::vector<std::string> inSpoolerOrder{"alpha", "bravo", "Charlie", "Delta", "echo"};
  for (TControlId list : {cbbPRT2, cbbPRT3, cbbPRT4, cbbDriver}) EXPECT_EQ(Texts(window.List(list)), inSpoolerOrder);
  EXPECT_EQ(window.view.Text(cbbDriver), "alpha");
  EXPECT_EQ(window.view.Text(cbbPRT2), "bravo");
  EXPECT_EQ(window.view.Text(cbbPRT3), "Charlie");
  EXPECT_EQ(window.view.Text(cbbPRT4), "Delta");
}

TEST_F(WindowWithSpooler, OneQueueIsTheFirmwareQueueOnly) {
  AddQueue("only");
  TCupsSpooler spooler;
  TTempFolder folder;
  TWindowHarness window(spooler, folder.Path());
  EXPECT_EQ(window.view.Text(cbbDriver), "only");
  for (TControlId list : {cbbPRT2, cbbPRT3, cbbPRT4}) {
    EXPECT_EQ(window.List(list)->count(), 1);
    EXPECT_EQ(window.List(list)->currentIndex(), -1);
  }
}

TEST_F(WindowWithSpooler, NoSpoolerRunningLeavesQueueListsEmptyAndStartsAtOnce) {
  Cupsd.Stop();
  TCupsSpooler spooler;
  TTempFolder folder;
  QElapsedTimer clock;
  clock.start();
  TWindowHarness window(spooler, folder.Path());
  const qint64 elapsed = clock.elapsed();
  for (TControlId list : {cbbPRT2, cbbPRT3, cbbPRT4, cbbDriver}) EXPECT_EQ(window.List(list)->count(), 0);
  EXPECT_TRUE(window.boxes.Seen.empty());
  RecordProperty("startup_ms_without_spooler", static_cast<int>(elapsed));
}

// The window as the README shows it: the demo's queues, serial port and files, the news
// of a print test, and a unit's line in the strip below.
TEST(Window, ScreenshotForAPersonToLookAt) {
  TTempFolder folder;
  WriteFile(folder / "receipt.bin", std::vector<std::uint8_t>(235, 0x41));
  WriteFile(folder / "black.rtt", {0x41});
  TRecordingSpooler spooler;
  spooler.Queues = {"1-firmware", "2-parallel", "3-usb", "4-network"};
  TWindowHarness window(spooler, folder.Path(), [](std::vector<TSerialPortName>& ports) {
    ports = {{"ttyVPRN0", "/tmp/ttyVPRN0"}};
  });
  window.Click(btnETHTest);
  ASSERT_TRUE(window.Settle());
  window.view.ShowUnit("TV8024A00917：固件 √ 打印 3/4 参数 — 切刀 —", false);
  TWindowHarness::RunFor(std::chrono::milliseconds(50));
  const QString path = QStringLiteral(TALVEN_TEST_OUTPUT_DIR "/talven-window.png");
  ASSERT_TRUE(window.view.Window()->grab().save(path)) << path.toStdString();
}

// The real Qt boxes: caption, icon, buttons and their Chinese texts.
TEST(Window, MessageBoxesAreTheThreeKindsWithChineseButtons) {
  TTempFolder folder;
  WriteFile(folder / "a.bin", {0x41});
  TRecordingSpooler spooler;  // no queues: "打开打印机失败！"
  TWindowHarness window(spooler, folder.Path());

  window.Click(btnLPTTest);
  ASSERT_TRUE(window.Settle());  // its box comes when its job has ended
  window.Click(btnUpdateFW);
  window.boxes.Answers = {QMessageBox::Cancel};
  window.Click(btnReset);
  std::filesystem::remove(folder / "a.bin");
  window.Click(btnUSBTest);

  ASSERT_EQ(window.boxes.Seen.size(), 4u);
  const TSeenBox& plain = window.boxes.Seen[0];
  EXPECT_EQ(plain.Caption, "talven");
  EXPECT_EQ(plain.Text, "打开打印机失败！");
  EXPECT_EQ(plain.Icon, QMessageBox::NoIcon);
  EXPECT_EQ(plain.ButtonTexts, (std::vector<std::string>{"确定"}));

  const TSeenBox& firmware = window.boxes.Seen[1];
  EXPECT_EQ(firmware.Caption, "Error");
  EXPECT_EQ(firmware.Text, "Need Firmware");
  EXPECT_EQ(firmware.Icon, QMessageBox::Critical);
  EXPECT_EQ(firmware.Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));

  const TSeenBox& question = window.boxes.Seen[2];
  EXPECT_EQ(question.Caption, "信息提示");
  EXPECT_EQ(question.Text, "确定要重启打印机吗？");
  EXPECT_EQ(question.Icon, QMessageBox::Question);
  EXPECT_EQ(question.Buttons, QMessageBox::Ok | QMessageBox::Cancel);
  EXPECT_TRUE(spooler.Jobs.empty()) << "Cancel sends nothing";

  // An error that escapes a handler: the program's name, the error icon, a full stop.
  const TSeenBox& escaped = window.boxes.Seen[3];
  EXPECT_EQ(escaped.Caption, "talven");
  EXPECT_EQ(escaped.Icon, QMessageBox::Critical);
  EXPECT_NE(escaped.Text.find("a.bin"), std::string::npos) << escaped.Text;
  EXPECT_EQ(escaped.Text.back(), '.');
}

}  // namespace
}  // namespace talven::test
