#include <windows.h>

#include <algorithm>
#include <string>

#include "common/Exception.h"
#include "common/LongPath_win32.h"
#include "common/RegularFile.h"
#include "common/Utf8Path.h"
#include "common/Win32Error_win32.h"

namespace talven {

namespace {

[[noreturn]] void ThrowFileError(const char* what, const std::filesystem::path& path, const std::string& reason) {
  throw EFileError(std::string(what) + " \"" + Utf8FromPath(path) + "\". " + reason);
}

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

bool IsRegularFile(const std::filesystem::path& path) {
  // What a link leads to counts: its target is opened without access rights, which reads
  // only what it is; a device or a pipe is not a disk file.
  const std::wstring name = Win32LongPath(path);
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  const HANDLE file = ::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool regular = ::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &info) &&
                       (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  ::CloseHandle(file);
  return regular;
}

TRegularFile::TRegularFile(const std::filesystem::path& path) : path_(path) {
  // The path is UTF-16 inside std::filesystem::path on Windows, so Chinese names reach
  // the wide call whole. A named pipe or a device opens at once without a peer, and is
  // refused below by its type.
  HANDLE file = ::CreateFileW(Win32LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ThrowFileError("Cannot open file", path, TWin32Error::Capture("CreateFileW").Message());
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &info);
  if (!known || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    const bool directory = known;
    ::CloseHandle(file);
    ThrowFileError("Cannot open file", path, directory ? "Is a directory" : "Not a regular file");
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  size_ = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

TRegularFile::~TRegularFile() { ::CloseHandle(AsHandle(handle_)); }

std::size_t TRegularFile::Read(std::uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
    DWORD n = 0;
    if (!::ReadFile(AsHandle(handle_), buffer + done, chunk, &n, nullptr)) {
      ThrowFileError("Cannot read file", path_, TWin32Error::Capture("ReadFile").Message());
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

}  // namespace talven
