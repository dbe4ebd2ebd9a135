// GoogleTest main for tests of the real window: Qt on its offscreen platform, so the
// tests need no display. Also used when CTest lists the tests at build time, when the
// test environment is not set.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <string>

#include "app/qt/QtFormView.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (getenv("XDG_RUNTIME_DIR") == nullptr) {
    std::string runtime = "/tmp/talven-xdg-" + std::to_string(getuid());
    mkdir(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  ::testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  talven::PrepareQtApplication();
  return RUN_ALL_TESTS();
}
