// The installer's check of the station's folders, a custom action of the MSI
// (CheckStationFolders). ProgramData lets every user make folders: a "Talven", "tests" or
// "records" folder a user made before an install, upgrade or repair, or a junction in its
// place, would get the rights applied through it. Each of them that exists must be a
// plain folder, not a link, owned by Administrators, SYSTEM or the administrator who runs
// the installation; otherwise the installation stops with a message naming the folder.
//
// It runs twice: first as an immediate action, before anything is changed (the old
// build is not removed when it stops there); then deferred, as SYSTEM, right before the
// folders are made and get their rights (the old build's removal may have taken empty
// folders away just before), where stopping rolls the whole installation back.
// Immediate, it reads the properties CommonAppDataFolder and UserSID; deferred, its
// CustomActionData: "<CommonAppDataFolder>|<UserSID>".
#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <msi.h>
#include <msiquery.h>
#include <sddl.h>

#include <memory>
#include <optional>
#include <string>

namespace {

std::wstring Property(MSIHANDLE install, const wchar_t* name) {
  DWORD size = 0;
  wchar_t none[1] = L"";
  if (::MsiGetPropertyW(install, name, none, &size) != ERROR_MORE_DATA) return {};
  std::wstring value(size + 1, L'\0');
  size = static_cast<DWORD>(value.size());
  if (::MsiGetPropertyW(install, name, value.data(), &size) != ERROR_SUCCESS) return {};
  value.resize(size);
  return value;
}

std::wstring SystemText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 ? std::wstring(buffer, length) : L"error " + std::to_wstring(code);
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return text;
}

// "DOMAIN\name", or the SID's string when it names no account.
std::wstring AccountName(PSID sid) {
  wchar_t name[256];
  wchar_t domain[256];
  DWORD nameSize = 256;
  DWORD domainSize = 256;
  SID_NAME_USE use{};
  if (::LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
    return domainSize > 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name);
  }
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return L"an unknown account";
  std::wstring result(text);
  ::LocalFree(text);
  return result;
}

// Folders the installing administrator made are his: under Wine, where every file
// belongs to the one user, they are all the installation's.
bool TrustedOwner(PSID owner, PSID installer) {
  return ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || ::IsWellKnownSid(owner, WinLocalSystemSid) ||
         (installer != nullptr && ::EqualSid(owner, installer));
}

// What is wrong with `folder`, or nullopt when it is missing or a plain folder owned well.
std::optional<std::wstring> Problem(const std::wstring& folder, PSID installer) {
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;  // made next
    return L"cannot be examined: " + SystemText(error);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return L"is a file, not a folder";
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return L"is a link or junction, not a plain folder";
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = ::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                              nullptr, nullptr, nullptr, &descriptor);
  const std::unique_ptr<void, decltype(&::LocalFree)> held(descriptor, &::LocalFree);
  if (error != ERROR_SUCCESS) return L"has an owner that cannot be read: " + SystemText(error);
  if (owner == nullptr || !TrustedOwner(owner, installer)) {
    return L"is owned by " + (owner != nullptr ? AccountName(owner) : std::wstring(L"no one")) +
           L", not by Administrators or SYSTEM";
  }
  return std::nullopt;
}

// An error the installation shows (or logs, when quiet) before it rolls back.
void Report(MSIHANDLE install, const std::wstring& text) {
  const MSIHANDLE record = ::MsiCreateRecord(1);
  // Field 0 is a template whose brackets MSI would expand: the text goes in field 1.
  ::MsiRecordSetStringW(record, 0, L"[1]");
  ::MsiRecordSetStringW(record, 1, text.c_str());
  ::MsiProcessMessage(install, static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), record);
  ::MsiCloseHandle(record);
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall CheckStationFolders(MSIHANDLE install) {
  std::wstring data = Property(install, L"CustomActionData");
  std::wstring installerSid;
  if (const std::size_t bar = data.find(L'|'); bar != std::wstring::npos) {
    installerSid = data.substr(bar + 1);
    data.resize(bar);
  } else {
    data = Property(install, L"CommonAppDataFolder");
    installerSid = Property(install, L"UserSID");
  }
  if (data.empty()) {
    Report(install, L"TALVEN cannot be installed: the installer did not say where ProgramData is.");
    return ERROR_INSTALL_FAILURE;
  }
  if (data.back() != L'\\') data += L'\\';
  PSID installer = nullptr;
  if (!installerSid.empty()) ::ConvertStringSidToSidW(installerSid.c_str(), &installer);
  const std::unique_ptr<void, decltype(&::LocalFree)> heldSid(installer, &::LocalFree);
  // The parent first: behind a junction in its place, its folders are somewhere else.
  for (const wchar_t* name : {L"Talven", L"Talven\\tests", L"Talven\\records"}) {
    const std::wstring folder = data + name;
    if (const std::optional<std::wstring> problem = Problem(folder, installer)) {
      Report(install, L"TALVEN cannot be installed: the folder " + folder + L" " + *problem +
                          L". The installer gives this folder its rights, and would give them through it to "
                          L"whatever it stands for. Remove it (keep a copy of the files you need) and run the "
                          L"installer again.");
      return ERROR_INSTALL_FAILURE;
    }
  }
  return ERROR_SUCCESS;
}
