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
                 {WinBuiltinGuestsSid, "Guests"}};
  for (const auto& other : kOthers) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    if (!::CreateWellKnownSid(other.Type, nullptr, sid, &size)) continue;
    TRUSTEE_W trustee{};
    ::BuildTrusteeWithSidW(&trustee, sid);
    ACCESS_MASK rights = 0;
    if (::GetEffectiveRightsFromAclW(acl, &trustee, &rights) == ERROR_SUCCESS && (rights & FILE_READ_DATA) != 0) {
      return std::string("the group ") + other.Name + " may read it";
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
