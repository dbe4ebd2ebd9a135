// The station log's file on Windows: two programs (the window and talven-cli) append and
// rotate at once through append-only handles and the lock on the file.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/UniqueHandle_win32.h"
#include "procedures/LogFile.h"
#include "tests/procedures/StationLogChecks.h"
#include "tests/support/TempFolder.h"

namespace talven::test {
namespace {

// The writer program is built beside this one.
std::filesystem::path Beside(const wchar_t* name) {
  std::wstring self(MAX_PATH, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return std::filesystem::path(self).parent_path() / name;
}

TEST(StationLogFile, TwoProgramsAppendingAndRotatingAtOnceKeepEveryLineOnce) {
  constexpr std::uint64_t kLinesEach = 2000;
  for (const std::uint64_t rotateAt : {std::uint64_t{16} * 1024 * 1024, std::uint64_t{8} * 1024}) {
    SCOPED_TRACE(rotateAt);
    TTempFolder folder;
    const std::filesystem::path writer = Beside(L"station_log_writer.exe");
    std::vector<TUniqueHandle> children;
    for (const wchar_t* port : {L"COM1", L"COM2"}) {
      std::wstring command = L"\"" + writer.wstring() + L"\" \"" + (folder.Path() / "state").wstring() + L"\" " + port +
                             L" " + std::to_wstring(kLinesEach) + L" " + std::to_wstring(rotateAt);
      STARTUPINFOW startup{};
      startup.cb = sizeof startup;
      PROCESS_INFORMATION process{};
      ASSERT_TRUE(::CreateProcessW(writer.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &process))
          << ::GetLastError();
      ::CloseHandle(process.hThread);
      children.emplace_back(process.hProcess);
    }
    for (const TUniqueHandle& child : children) {
      ASSERT_EQ(::WaitForSingleObject(child.Get(), 300000), WAIT_OBJECT_0) << "a writer did not end";
      DWORD status = 1;
      ASSERT_TRUE(::GetExitCodeProcess(child.Get(), &status));
      EXPECT_EQ(status, 0u);
    }
    ExpectEveryLineOnceInOrder(folder / "state", {"COM1", "COM2"}, kLinesEach, rotateAt);
  }
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Held with no sharing at all, as an antivirus scanner may hold a file it looks at.
TUniqueFile HoldUnshared(const std::filesystem::path& file) {
  return TUniqueFile(
      ::CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The scanner lets go after the first open failed: the batch goes in, and no failure is
// reported, which would turn the status line red for nothing.
TEST(StationLogFile, ALogHeldForAMomentByAnotherProgramIsWrittenOnceItLetsGo) {
  TTempFolder folder;
  const std::filesystem::path file = folder / "station.jsonl";
  TUniqueFile holder = HoldUnshared(file);
  ASSERT_TRUE(holder) << ::GetLastError();
  std::vector<TLogStep> steps;
  const TAppendResult result = AppendLines(file, "{\"a\":1}\n", false, 16u << 20, [&](TLogStep step) {
    steps.push_back(step);
    if (step == TLogStep::OpenRetry) holder.Reset();
  });
  EXPECT_EQ(result.Error, "");
  EXPECT_EQ(result.LinesWritten, 1u);
  EXPECT_EQ(steps, (std::vector<TLogStep>{TLogStep::Write, TLogStep::OpenRetry}));
  EXPECT_EQ(ReadAll(file), "{\"a\":1}\n");
}

// One that keeps it is reported, with the system's reason, after a few tries.
TEST(StationLogFile, ALogHeldLongerIsReportedWithTheSharingViolation) {
  TTempFolder folder;
  const std::filesystem::path file = folder / "station.jsonl";
  const TUniqueFile holder = HoldUnshared(file);
  ASSERT_TRUE(holder) << ::GetLastError();
  int retries = 0;
  const TAppendResult result = AppendLines(file, "{\"a\":1}\n", false, 16u << 20, [&](TLogStep step) {
    if (step == TLogStep::OpenRetry) ++retries;
  });
  EXPECT_EQ(result.LinesWritten, 0u);
  EXPECT_NE(result.Error.find("CreateFileW"), std::string::npos) << result.Error;
  EXPECT_GE(retries, 2);
  EXPECT_LE(retries, 10) << "briefly, not for long";
}

}  // namespace
}  // namespace talven::test
