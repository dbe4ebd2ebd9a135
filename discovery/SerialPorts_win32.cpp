#include "discovery/SerialPorts_win32.h"

#include <algorithm>
#include <cwctype>

#include "common/UniqueHandle_win32.h"
#include "common/WideText_win32.h"

namespace talven {

namespace {

// Case-insensitive text order, so COM10 sorts before COM2.
bool LessIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
    return std::towlower(static_cast<wint_t>(x)) < std::towlower(static_cast<wint_t>(y));
  });
}

}  // namespace

void ListSerialPorts(std::vector<TSerialPortName>& list, HKEY root, const std::wstring& subkey) {
  HKEY opened = nullptr;
  if (::RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return;
  const TUniqueKey key(opened);

  // Each value is one port: the value's name is the driver's device, its data the
  // port's name.
  std::vector<std::wstring> names;
  for (DWORD index = 0;; ++index) {
    wchar_t valueName[256];
    BYTE data[256];
    DWORD valueNameLength = 256;
    DWORD dataSize = sizeof data;
    const LSTATUS status =
        ::RegEnumValueW(key.Get(), index, valueName, &valueNameLength, nullptr, nullptr, data, &dataSize);
    if (status == ERROR_NO_MORE_ITEMS) break;
    // Anything else (a name or data too long for the buffers, a key gone meanwhile)
    // leaves the list as it was rather than half-filled.
    if (status != ERROR_SUCCESS) return;
    std::wstring name(reinterpret_cast<const wchar_t*>(data), dataSize / sizeof(wchar_t));
    // A terminating zero that the registry includes ends the name.
    if (const auto end = name.find(L'\0'); end != std::wstring::npos) name.resize(end);
    names.push_back(std::move(name));
  }

  std::sort(names.begin(), names.end(), LessIgnoringCase);
  std::vector<TSerialPortName> ports;
  ports.reserve(names.size());
  for (const std::wstring& name : names) {
    const std::string utf8 = Utf8FromWide(name);
    ports.push_back({utf8, utf8});
  }
  list = std::move(ports);
}

void ListSerialPorts(std::vector<TSerialPortName>& list) {
  ListSerialPorts(list, HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM");
}

}  // namespace talven
