// The file search and the port list where they meet Windows: Chinese names at the wide
// API, file attributes, and the registry's port table.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/Exception.h"
#include "common/MemoryStream.h"
#include "common/UniqueHandle_win32.h"
#include "common/Utf8Path.h"
#include "discovery/FindFiles.h"
#include "discovery/SerialPorts_win32.h"
#include "tests/discovery/TempTree.h"

namespace talven {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

std::vector<std::string> Utf8Relative(const std::vector<fs::path>& found, const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& path : found) names.push_back(Utf8FromPath(path.lexically_relative(root).generic_u8string()));
  return names;
}

TEST(FindFilesRecursive, ChineseNamesAreFoundAndReadBackExactly) {
  TempTree tree;
  const fs::path folder = tree.Root() / PathFromUtf8("测试文件");
  test::WriteFile(folder / PathFromUtf8("并口打印.bin"), {0x1B, 0x40, 0xE5});
  test::WriteFile(folder / PathFromUtf8("子目录") / PathFromUtf8("黑块.RTT"), {0x1D});
  test::WriteFile(folder / PathFromUtf8("说明.txt"), {0x20});

  std::vector<fs::path> found;
  FindFilesRecursive(found, folder, "*.bin");
  FindFilesRecursive(found, folder, "*.rtt");
  EXPECT_EQ(Utf8Relative(found, folder), (std::vector<std::string>{"并口打印.bin", "子目录/黑块.RTT"}));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(ReadWholeFile(found[0]), (TByteBuffer{0x1B, 0x40, 0xE5}));
  TMemoryStream stream;
  stream.LoadFromFile(found[1]);
  EXPECT_EQ(stream.Bytes(), TByteBuffer{0x1D});
}

TEST(FindFilesRecursive, HiddenSystemAndReadOnlyFilesAreListedByNameNotByShortName) {
  TempTree tree;
  for (const char* name : {"hidden.bin", "system.bin", "readonly.bin", "notes.binder", "a.bin.txt"}) tree.File(name);
  ASSERT_TRUE(::SetFileAttributesW((tree.Root() / "hidden.bin").c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(::SetFileAttributesW((tree.Root() / "system.bin").c_str(), FILE_ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(::SetFileAttributesW((tree.Root() / "readonly.bin").c_str(), FILE_ATTRIBUTE_READONLY));
  std::vector<fs::path> found;
  FindFilesRecursive(found, tree.Root(), "*.bin");
  EXPECT_EQ(test::Relative(found, tree.Root()),
            (std::vector<std::string>{"hidden.bin", "readonly.bin", "system.bin"}));
  ::SetFileAttributesW((tree.Root() / "readonly.bin").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(ReadWholeFile, FailuresNameTheFileInUtf8) {
  TempTree tree;
  const fs::path folder = tree.Root() / PathFromUtf8("文件夹.bin");
  fs::create_directories(folder);
  for (const auto& [path, reason] : {std::pair{folder, "Is a directory"},
                                     std::pair{tree.Root() / PathFromUtf8("缺少.bin"), ""}}) {
    SCOPED_TRACE(Utf8FromPath(path));
    try {
      ReadWholeFile(path);
      ADD_FAILURE() << "no EFileError";
    } catch (const EFileError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(Utf8FromPath(path)), std::string::npos) << what;
      EXPECT_NE(what.find(reason), std::string::npos) << what;
    }
  }
}

// A registry key of the test's own under HKCU, holding a port table.
class TPortTable {
 public:
  TPortTable() {
    std::random_device entropy;
    subkey_ = L"Software\\Talven\\Tests\\Ports" + std::to_wstring(entropy());
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, subkey_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                          nullptr) != ERROR_SUCCESS) {
      throw std::runtime_error("RegCreateKeyExW failed");
    }
    key_.Reset(key);
  }
  ~TPortTable() {
    key_.Reset();
    ::RegDeleteKeyW(HKEY_CURRENT_USER, subkey_.c_str());
  }
  // A REG_SZ value; `withZero` stores the terminating zero as the registry usually does.
  void Add(const std::wstring& device, const std::wstring& port, bool withZero = true) {
    const auto bytes = static_cast<DWORD>((port.size() + (withZero ? 1 : 0)) * sizeof(wchar_t));
    ::RegSetValueExW(key_.Get(), device.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(port.c_str()), bytes);
  }
  std::vector<std::string> List(std::vector<TSerialPortName> ports = {{"kept", "kept"}}) const {
    ListSerialPorts(ports, HKEY_CURRENT_USER, subkey_);
    std::vector<std::string> names;
    for (const auto& port : ports) {
      EXPECT_EQ(port.Path, port.Name);
      names.push_back(port.Name);
    }
    return names;
  }
  const std::wstring& Subkey() const { return subkey_; }

 private:
  std::wstring subkey_;
  TUniqueKey key_;
};

TEST(ListSerialPorts, RegistryPortsSortedAsTextIgnoringCase) {
  TPortTable table;
  table.Add(L"\\Device\\Serial1", L"COM2");
  table.Add(L"\\Device\\VCP0", L"COM10");
  table.Add(L"\\Device\\Serial0", L"COM1");
  table.Add(L"\\Device\\ProlificSerial0", L"com3", false);
  table.Add(L"\\Device\\BthModem0", L"COM20");
  EXPECT_EQ(table.List(), (std::vector<std::string>{"COM1", "COM10", "COM2", "COM20", "com3"}));
}

TEST(ListSerialPorts, AMissingTableLeavesTheListUntouchedAnEmptyOneEmptiesIt) {
  std::vector<TSerialPortName> ports{{"kept", "kept"}};
  ListSerialPorts(ports, HKEY_CURRENT_USER, L"Software\\Talven\\Tests\\NoSuchKey");
  ASSERT_EQ(ports.size(), 1u);
  TPortTable empty;
  EXPECT_TRUE(empty.List().empty());
}

TEST(ListSerialPorts, AnEntryTooLongForItsBufferLeavesTheListUntouched) {
  // The registry answers ERROR_MORE_DATA, not "no more items": the table was not read
  // whole, so nothing of it replaces the list.
  TPortTable table;
  table.Add(L"\\Device\\Serial0", L"COM1");
  table.Add(L"\\Device\\Serial1", std::wstring(200, L'X'));
  EXPECT_EQ(table.List(), std::vector<std::string>{"kept"});
  TPortTable longName;
  longName.Add(std::wstring(300, L'D'), L"COM4");
  EXPECT_EQ(longName.List(), std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace talven
