// The program's path under a folder and a name in Chinese: GetModuleFileNameW gives it
// whole, and it reaches the program as UTF-8 whatever the ANSI code page. The test
// copies itself there and runs the copy, which reports what it sees and ends.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/Main.h"
#include "common/UniqueHandle_win32.h"
#include "common/Utf8Path.h"
#include "tests/support/TempFolder.h"

namespace talven {
namespace {

namespace fs = std::filesystem;

// The copy, started with the report's path in its environment, writes what it sees and
// ends before any test runs.
const bool reportedItself = [] {
  const wchar_t* report = _wgetenv(L"TALVEN_EXECUTABLE_REPORT");
  if (report == nullptr) return false;
  std::ofstream(fs::path(report), std::ios::binary)
      << Utf8FromPath(ExecutablePath()) << "\n" << Utf8FromPath(ExecutableDirectory()) << "\n"
      << ApplicationTitle() << "\n";
  std::exit(0);
}();

TEST(ExecutablePath, UnderAChineseNameIsGivenWhole) {
  test::TTempFolder folder;
  const fs::path directory = folder.Path() / PathFromUtf8("测试 程序");
  const fs::path copy = directory / PathFromUtf8("并口打印.exe");
  fs::create_directories(directory);
  fs::copy_file(ExecutablePath(), copy);
  const fs::path report = folder.Path() / "report.txt";

  std::wstring command = L"\"" + copy.wstring() + L"\"";
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TALVEN_EXECUTABLE_REPORT", report.c_str()));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started =
      ::CreateProcessW(copy.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
  ::SetEnvironmentVariableW(L"TALVEN_EXECUTABLE_REPORT", nullptr);
  ASSERT_TRUE(started) << ::GetLastError();
  const TUniqueHandle child(process.hProcess);
  const TUniqueHandle thread(process.hThread);
  ASSERT_EQ(::WaitForSingleObject(child.Get(), 60000), WAIT_OBJECT_0);
  DWORD exitCode = 1;
  ::GetExitCodeProcess(child.Get(), &exitCode);
  EXPECT_EQ(exitCode, 0u);

  std::ifstream in(report, std::ios::binary);
  std::string path, directoryText, title;
  std::getline(in, path);
  std::getline(in, directoryText);
  std::getline(in, title);
  EXPECT_TRUE(fs::equivalent(PathFromUtf8(path), copy)) << path;
  EXPECT_NE(path.find("测试 程序\\并口打印.exe"), std::string::npos) << path;
  EXPECT_TRUE(fs::equivalent(PathFromUtf8(directoryText), directory)) << directoryText;
  EXPECT_EQ(title, "并口打印");
}

}  // namespace
}  // namespace talven
