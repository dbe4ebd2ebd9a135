#include <windows.h>

#include "common/LongPath_win32.h"
#include "common/UniqueHandle_win32.h"
#include "common/WideText_win32.h"
#include "discovery/DirectoryEntries.h"

namespace talven {

namespace {

// A link or junction names its target only through the reparse point: look at what the
// path leads to.
bool LeadsToRegularFile(const std::filesystem::path& path) {
  const std::wstring name = Win32LongPath(path);
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  // Opening without access rights reads only what the target is; a dangling link fails.
  TUniqueFile target(::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
  return target && ::GetFileType(target.Get()) == FILE_TYPE_DISK;
}

}  // namespace

std::vector<TDirectoryEntry> ReadDirectoryEntries(const std::filesystem::path& directory) {
  std::vector<TDirectoryEntry> entries;
  // "*" rather than the caller's mask: FindFirstFile also matches a mask against the
  // 8.3 short name, so "*.bin" would find "notes.binder". The mask is applied by name.
  // A folder deep in the tree may be past the classic path length.
  const std::wstring pattern = Win32LongPath(directory / L"*");
  WIN32_FIND_DATAW data{};
  TUniqueFind find(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                      FIND_FIRST_EX_LARGE_FETCH));
  if (!find) return entries;
  do {
    const std::wstring_view name(data.cFileName);
    if (name == L"." || name == L"..") continue;
    TDirectoryEntry entry{Utf8FromWide(name), TEntryKind::Other};
    const bool isLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      if (!isLink) entry.Kind = TEntryKind::Directory;
    } else if (!isLink || LeadsToRegularFile(directory / name)) {
      entry.Kind = TEntryKind::File;
    }
    entries.push_back(std::move(entry));
  } while (::FindNextFileW(find.Get(), &data));
  return entries;
}

}  // namespace talven
