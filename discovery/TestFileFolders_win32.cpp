#include "discovery/TestFileFolders.h"

#include <windows.h>
// shlobj.h needs windows.h first.
#include <knownfolders.h>
#include <shlobj.h>

#include <memory>

namespace talven {

namespace {

struct TCoTaskMemFree {
  void operator()(wchar_t* text) const { ::CoTaskMemFree(text); }
};

}  // namespace

std::filesystem::path StationDataFolder(const std::filesystem::path&) {
  // The folder the installer knows as CommonAppDataFolder; the environment's %ProgramData%
  // can be missing from a process started with a reduced environment.
  PWSTR found = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &found);
  const std::unique_ptr<wchar_t, TCoTaskMemFree> folder(found);  // freed on failure too
  if (FAILED(result) || !folder) return {};
  return std::filesystem::path(folder.get()) / L"Talven";
}

}  // namespace talven
