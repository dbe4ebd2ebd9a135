// Wine started by the test command from a shell with no locale (a fresh Debian with no
// LANG, a container): Wine maps Windows names to Linux ones through the locale's
// character set, and in the C locale a folder with a Chinese name cannot be made. The
// Wine scripts run it in a UTF-8 locale whatever the caller's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/wine/WineSuiteEnvironment.h"

namespace talven::test {
namespace {

namespace fs = std::filesystem;

TEST(WineLocale, AChineseFolderNameIsMadeWholeFromAShellWithNoLocale) {
  TALVEN_SKIP_WITHOUT_WINE();
  const std::string name = "测试文件-" + std::to_string(::getpid());
  const fs::path made = SharedWineSuite()->WineDirectory() / "prefix/drive_c/windows/temp" / name;
  std::error_code ec;
  fs::remove_all(made, ec);
  // An empty value is as good as none to the C library.
  const int status = SharedWineSuite()->RunWine({"cmd", "/c", "mkdir", "C:\\windows\\temp\\" + name}, {}, {},
                                                {"LANG=", "LC_ALL=", "LC_CTYPE=", "LC_MESSAGES="});
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fs::is_directory(made)) << made;
  fs::remove_all(made, ec);
}

}  // namespace
}  // namespace talven::test
