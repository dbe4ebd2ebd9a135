// talven.exe as it ships: one file that needs no DLL beside it, with its version, icon
// and manifest (common controls 6, per-monitor DPI awareness, long paths) among its
// resources.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "common/WideText_win32.h"

namespace talven::test {
namespace {

const wchar_t* const kProgram = TALVEN_PROGRAM_PATH;

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    module = ::LoadLibraryExW(kProgram, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << "cannot load " << Utf8FromWide(kProgram) << ": " << ::GetLastError();
  }
  void TearDown() override {
    if (module != nullptr) ::FreeLibrary(module);
  }
  std::string Resource(LPCWSTR type, LPCWSTR name) const {
    HRSRC found = ::FindResourceW(module, name, type);
    if (found == nullptr) return {};
    const auto* data = static_cast<const char*>(::LockResource(::LoadResource(module, found)));
    return std::string(data, ::SizeofResource(module, found));
  }
  HMODULE module = nullptr;
};

// 2.06 with the build's number B: 2.6.B.0, as the installer's File.Version says, so that
// Windows Installer replaces it by another build's (TALVEN_BUILD_NUMBER, the build's).
TEST_F(Program, CarriesVersion206WithItsBuildNumber) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(kProgram, &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(::GetFileVersionInfoW(kProgram, 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(6, 2));
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, TALVEN_BUILD_NUMBER));
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(6, 2));
  EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(0, TALVEN_BUILD_NUMBER));
  const std::wstring build = std::to_wstring(TALVEN_BUILD_NUMBER);
  const std::pair<const wchar_t*, std::wstring> fields[] = {
      {L"\\StringFileInfo\\080404b0\\FileVersion", L"2.6." + build + L".0"},
      {L"\\StringFileInfo\\080404b0\\ProductVersion", L"2.6." + build},
  };
  for (const auto& [field, expected] : fields) {
    wchar_t* text = nullptr;
    ASSERT_TRUE(::VerQueryValueW(info.data(), field, reinterpret_cast<void**>(&text), &length));
    EXPECT_EQ(std::wstring(text), expected);
  }
}

TEST_F(Program, HasItsIconFromSmallToLarge) {
  const std::string group = Resource(reinterpret_cast<LPCWSTR>(RT_GROUP_ICON), MAKEINTRESOURCEW(1));
  ASSERT_GE(group.size(), 6u) << "no icon group 1";
  const auto count = static_cast<unsigned char>(group[4]);
  std::vector<int> sizes;
  for (unsigned i = 0; i < count; ++i) {
    const auto width = static_cast<unsigned char>(group[6 + 14 * i]);
    sizes.push_back(width == 0 ? 256 : width);
  }
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
  // The window class takes it: the program's own window shows it.
  EXPECT_NE(::LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0), nullptr);
}

TEST_F(Program, ManifestAsksForCommonControls6PerMonitorDpiAndLongPaths) {
  const std::string manifest = Resource(reinterpret_cast<LPCWSTR>(RT_MANIFEST), MAKEINTRESOURCEW(1));
  ASSERT_FALSE(manifest.empty()) << "no manifest resource 1";
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
  EXPECT_NE(manifest.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos);
  EXPECT_NE(manifest.find(">true/pm</dpiAware>"), std::string::npos);
  EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos);
}

// Linked statically: every DLL it imports is the system's, none of the compiler's.
TEST(ProgramImports, AreSystemDllsOnly) {
  HANDLE file = ::CreateFileW(kProgram, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY | SEC_IMAGE, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr) << ::GetLastError();
  const auto* base = static_cast<const unsigned char*>(::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(base, nullptr);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  std::vector<std::string> imports;
  for (auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       entry->Name != 0; ++entry) {
    std::string name(reinterpret_cast<const char*>(base + entry->Name));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    imports.push_back(name);
  }
  ::UnmapViewOfFile(base);
  ::CloseHandle(mapping);
  ::CloseHandle(file);
  ASSERT_FALSE(imports.empty());
  const std::vector<std::string> system{"advapi32.dll", "comctl32.dll", "comdlg32.dll", "gdi32.dll", "kernel32.dll",
                                        "msvcrt.dll", "user32.dll", "uxtheme.dll", "winspool.drv", "shell32.dll",
                                        "ole32.dll", "ws2_32.dll", "odbc32.dll", "api-ms-win-crt-runtime-l1-1-0.dll"};
  for (const std::string& name : imports) {
    EXPECT_NE(std::find(system.begin(), system.end(), name), system.end()) << name << " is not a system DLL";
  }
}

}  // namespace
}  // namespace talven::test
