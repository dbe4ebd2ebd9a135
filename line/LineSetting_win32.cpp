#include <windows.h>
#include <aclapi.h>

#include <cstdlib>
#include <memory>

#include "common/WideText_win32.h"
#include "line/LineSetting.h"

namespace talven {

std::optional<std::string> LineDatabaseVariable() {
  // The wide environment: a connection string may hold Chinese names.
  const wchar_t* value = ::_wgetenv(L"TALVEN_LINE_DATABASE");
  if (value == nullptr || *value == L'\0') return std::nullopt;
  return Utf8FromWide(value);
}

// The access list's own entries, read one by one: an entry that lets one of these groups
// read is enough (a deny entry beside it is not trusted to cover every way in).
std::string ReadableByOthers(const std::filesystem::path& file) {
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
    return {};
  }
  const std::unique_ptr<void, decltype(&::LocalFree)> owned(descriptor, &::LocalFree);
  if (acl == nullptr) return "it has no access list, so everyone may read it";
  static constexpr struct {
    WELL_KNOWN_SID_TYPE Type;
    const char* Name;
  } kOthers[] = {{WinWorldSid, "Everyone"},
                 {WinAuthenticatedUserSid, "Authenticated Users"},
                 {WinBuiltinUsersSid, "Users"},
                 {WinBuiltinGuestsSid, "Guests"},
                 {WinAnonymousSid, "ANONYMOUS LOGON"}};
  constexpr ACCESS_MASK kRead = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
  for (DWORD index = 0; index < acl->AceCount; ++index) {
    void* entry = nullptr;
    if (!::GetAce(acl, index, &entry)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & kRead) == 0) continue;
    for (const auto& other : kOthers) {
      if (::IsWellKnownSid(reinterpret_cast<PSID>(&allowed->SidStart), other.Type)) {
        return std::string("the group ") + other.Name + " may read it (icacls shows the file's rights)";
      }
    }
  }
  return {};
}

std::string HostName() {
  wchar_t name[256] = {};
  DWORD size = static_cast<DWORD>(std::size(name));
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size) || size == 0) return "station";
  return Utf8FromWide(std::wstring_view(name, size));
}

}  // namespace talven
