// The station log's file on Windows: two programs (the window and talven-cli) append and
// rotate at once through append-only handles and the lock on the file.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/UniqueHandle_win32.h"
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

}  // namespace
}  // namespace talven::test
