// Paths past MAX_PATH, which the open dialog offers: they get the "\\?\" form that every
// Windows opens, whatever the station's long-path setting. (Wine has no such limit, so
// only Windows shows a long path failing without it.)
#include "common/LongPath_win32.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/RegularFile.h"
#include "tests/support/TempFolder.h"

namespace talven {
namespace {

TEST(Win32LongPath, OnlyAPathPastTheClassicLimitGetsTheExtendedForm) {
  const std::wstring deep(300, L'a');
  struct Case {
    std::wstring Path;
    std::wstring Name;
  };
  const std::vector<Case> cases{
      {L"C:\\固件\\fw.bin", L"C:\\固件\\fw.bin"},
      {L"C:\\x\\" + deep + L"\\fw.bin", L"\\\\?\\C:\\x\\" + deep + L"\\fw.bin"},
      {L"C:/x/y/../" + deep + L"/./fw.bin", L"\\\\?\\C:\\x\\" + deep + L"\\fw.bin"},
      {L"\\\\server\\share\\" + deep, L"\\\\?\\UNC\\server\\share\\" + deep},
      {L"\\\\?\\C:\\" + deep, L"\\\\?\\C:\\" + deep},
  };
  for (const Case& c : cases) EXPECT_EQ(Win32LongPath(c.Path), c.Name);
}

TEST(Win32LongPath, AFileDeeperThanMaxPathIsFoundAndRead) {
  test::TTempFolder folder;
  std::filesystem::path path = folder.Path();
  for (int i = 0; path.native().size() < MAX_PATH + 40; ++i) {
    path /= L"固件目录" + std::to_wstring(i) + L"-" + std::wstring(40, L'x');
    ASSERT_TRUE(::CreateDirectoryW(Win32LongPath(path).c_str(), nullptr)) << ::GetLastError();
  }
  const std::filesystem::path file = path / L"firmware.bin";
  const HANDLE created = ::CreateFileW(Win32LongPath(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(created, INVALID_HANDLE_VALUE) << ::GetLastError();
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(created, "abc", 3, &written, nullptr));
  ::CloseHandle(created);

  EXPECT_TRUE(IsRegularFile(file));
  EXPECT_FALSE(IsRegularFile(path)) << "a folder";
  EXPECT_FALSE(IsRegularFile(path / L"missing.bin"));
  TRegularFile opened(file);
  EXPECT_EQ(opened.Size(), 3u);
  std::uint8_t bytes[3] = {};
  EXPECT_EQ(opened.Read(bytes, 3), 3u);
  EXPECT_EQ(bytes[0], 'a');
  // The temporary folder's own removal may not reach this deep.
  ::DeleteFileW(Win32LongPath(file).c_str());
  for (; path != folder.Path(); path = path.parent_path()) ::RemoveDirectoryW(Win32LongPath(path).c_str());
}

}  // namespace
}  // namespace talven
