/*
 * Decides whether a module file may be used, by asking who could change it or swap it for another.
 * resolveTrustedModule opens the file, judges its owner and access list through the handle, then
 * takes the final path and judges each folder from the file's own up to the root. Files and
 * folders go through the same rule, onlyTrustedMayChange, with a rights mask chosen by the step. A
 * check that cannot be carried out counts as a refusal.
 */
#include "Win32TrustedModule.h"

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <new>
#include <vector>

#include "Win32FilePaths.h"
#include "mrv/platform/Env.h"

namespace mrv::platform::win32 {

namespace {

// The rights of ModuleStep that their holder must not have.
constexpr ACCESS_MASK kChangesTheFile = FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC |
                                        WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;
// FILE_DELETE_CHILD on a folder lets its holder delete an entry even without DELETE on the entry
// itself.
constexpr ACCESS_MASK kChangesTheFolder = kChangesTheFile | FILE_DELETE_CHILD;
// Adding entries is tolerated here, since a new sibling does not replace the folder on the path;
// deleting or renaming one would. GENERIC_WRITE is left out because for a folder it brings only
// rights to add, not to delete.
constexpr ACCESS_MASK kChangesAFolderAbove =
    FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL | MAXIMUM_ALLOWED;

constexpr wchar_t kTrustedInstaller[] =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

using Sid = std::vector<BYTE>;

// An empty result means the lookup failed; contains skips it, so a failure can only shorten the
// list.
Sid wellKnown(WELL_KNOWN_SID_TYPE type) {
  Sid sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  if (!::CreateWellKnownSid(type, nullptr, sid.data(), &size)) return Sid();
  sid.resize(size);
  return sid;
}

Sid fromText(const wchar_t* text) {
  PSID converted = nullptr;
  if (!::ConvertStringSidToSidW(text, &converted)) return Sid();
  const auto* bytes = static_cast<const BYTE*>(converted);
  Sid sid(bytes, bytes + ::GetLengthSid(converted));
  ::LocalFree(converted);
  return sid;
}

// The buffer has room for the structure and the largest SID, so one query is enough. The SID
// pointer leads into that buffer, hence the copy.
Sid processUser() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return Sid();
  std::vector<BYTE> buffer(sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE);
  DWORD size = 0;
  Sid sid;
  if (::GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()),
                            &size)) {
    const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const auto* bytes = static_cast<const BYTE*>(user);
    sid.assign(bytes, bytes + ::GetLengthSid(user));
  }
  ::CloseHandle(token);
  return sid;
}

// Those who may change the program's files anyway. "OWNER RIGHTS" stands for the owner, who
// must be one of them.
class TrustedPrincipals {
 public:
  TrustedPrincipals()
      : sids_{wellKnown(WinLocalSystemSid), wellKnown(WinBuiltinAdministratorsSid),
              wellKnown(WinCreatorOwnerRightsSid), fromText(kTrustedInstaller), processUser()} {}

  bool contains(PSID sid) const {
    for (const Sid& trusted : sids_) {
      if (!trusted.empty() && ::EqualSid(sid, const_cast<BYTE*>(trusted.data()))) return true;
    }
    return false;
  }

 private:
  std::vector<Sid> sids_;
};

// Built on first use and then shared; the language runs this initialisation once even when threads
// race.
const TrustedPrincipals& trusted() {
  static const TrustedPrincipals principals;
  return principals;
}

ACCESS_MASK rightsOf(ModuleStep step) {
  switch (step) {
    case ModuleStep::kFile:
      return kChangesTheFile;
    case ModuleStep::kFolder:
      return kChangesTheFolder;
    case ModuleStep::kFolderAbove:
      return kChangesAFolderAbove;
  }
  // A value outside the enum gets this mask because it contains every bit of the other two.
  return kChangesTheFolder;
}

// Whether an ACE that applies to this object grants `rights` to someone not trusted.
bool grantsToOthers(const ACL* dacl, ACCESS_MASK rights) {
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    // An entry that cannot be read counts as a grant.
    if (!::GetAce(const_cast<ACL*>(dacl), i, reinterpret_cast<void**>(&header))) return true;
    // Such an entry is only passed on to children and gives no right on this object.
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;
    // Denials are not subtracted: a later grant counts even if this entry would cancel it, which
    // errs towards refusal.
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    // The callback form has the same layout; its condition can only narrow the grant.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE &&
        header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) {
      // Other types may place the SID elsewhere, so they are refused rather than read with the
      // wrong layout.
      return true;
    }
    const auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
    // A read-only grant to ordinary users shares no bit with the mask and passes; one that adds
    // FILE_APPEND_DATA is refused for a file.
    if ((allowed->Mask & rights) != 0 &&
        !trusted().contains(const_cast<DWORD*>(&allowed->SidStart))) {
      return true;
    }
  }
  return false;
}

bool onlyTrustedMayChangeObject(HANDLE handle, ModuleStep step) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  // The owner and the list point into the descriptor, so they must be judged before it is freed.
  const bool sound = onlyTrustedMayChange(owner, dacl, step);
  ::LocalFree(descriptor);
  return sound;
}

HANDLE openForSecurity(const std::wstring& path, bool folder) {
  // Folders open only with backup semantics; a reparse point is looked at itself.
  const DWORD flags = (folder ? FILE_FLAG_BACKUP_SEMANTICS : 0) | FILE_FLAG_OPEN_REPARSE_POINT;
  return ::CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

// A folder of the resolved path: no link, and nobody else may change it as `rights` say.
bool trustedFolder(const std::wstring& folder, ModuleStep step) {
  const HANDLE handle = openForSecurity(folder, true);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool sound = ::GetFileInformationByHandle(handle, &info) &&
                     (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                     !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                     onlyTrustedMayChangeObject(handle, step);
  ::CloseHandle(handle);
  return sound;
}

// Where the folders of a final path ("\\?\C:\..." or "\\?\UNC\server\share\...") end: the
// length of its root with the separator after it; 0 for any other form.
size_t rootLength(const std::wstring& path) {
  const std::wstring drive = L"\\\\?\\";
  const std::wstring unc = L"\\\\?\\UNC\\";
  // Tested first because this prefix also begins with the drive prefix. For
  // "\\?\UNC\srv\share\dir" the separators are found at 11 and 17, giving 18.
  if (path.compare(0, unc.size(), unc) == 0) {
    const size_t server = path.find(L'\\', unc.size());
    const size_t share = server == std::wstring::npos ? server : path.find(L'\\', server + 1);
    return share == std::wstring::npos ? 0 : share + 1;
  }
  if (path.compare(0, drive.size(), drive) == 0 && path.size() > 6 && path[5] == L':' &&
      path[6] == L'\\') {
    return 7;
  }
  return 0;
}

// The folders of a final path, from the file's own up to the root.
std::vector<std::wstring> foldersOf(const std::wstring& file) {
  std::vector<std::wstring> folders;
  const size_t root = rootLength(file);
  if (root == 0) return folders;
  // With "\\?\C:\App\bin\m.dll" the root length is 7 and the separators at 14 and 10 give
  // "\\?\C:\App\bin" and "\\?\C:\App"; the one at 6 ends the loop.
  for (size_t end = file.find_last_of(L'\\'); end != std::wstring::npos && end >= root;
       end = file.find_last_of(L'\\', end - 1)) {
    folders.push_back(file.substr(0, end));
  }
  // The root keeps its trailing separator, without which a drive path would name the volume and
  // not its top folder.
  folders.push_back(file.substr(0, root));
  return folders;
}

bool trustedFolders(const std::wstring& file) {
  const std::vector<std::wstring> folders = foldersOf(file);
  if (folders.empty()) return false;
  for (size_t i = 0; i < folders.size(); ++i) {
    // Only the file's own folder gets the wider mask, which also refuses the right to add files.
    if (!trustedFolder(folders[i], i == 0 ? ModuleStep::kFolder : ModuleStep::kFolderAbove)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// A null list means full access for everyone, so it is refused, while an empty one grants nothing
// and passes. The owner matters because owners can normally rewrite the list.
bool onlyTrustedMayChange(PSID owner, const ACL* dacl, ModuleStep step) {
  return owner && trusted().contains(owner) && dacl && !grantsToOthers(dacl, rightsOf(step));
}

// Writes *resolved only when it returns kPlatformOk; the pointer must then be valid.
int32_t resolveTrustedModule(const std::u16string& path, std::wstring* resolved) {
  try {
    // Links are followed here: the file they lead to is judged, and loaded.
    const HANDLE file = ::CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()),
                                      READ_CONTROL | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Every failure to open is reported this way, including a denied one.
    if (file == INVALID_HANDLE_VALUE) return kPlatformModuleNotFound;
    BY_HANDLE_FILE_INFORMATION info{};
    std::wstring final;
    // Starts as a denial, so whichever check fails below leaves that answer in place.
    int32_t result = kPlatformAccessDenied;
    if (::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &info) &&
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        onlyTrustedMayChangeObject(file, ModuleStep::kFile)) {
      // The folders come from the opened file's final path, as the given path may have passed
      // through links.
      final = finalPathOf(file);
      if (!final.empty() && trustedFolders(final)) result = kPlatformOk;
    }
    ::CloseHandle(file);
    if (result == kPlatformOk) *resolved = std::move(final);
    return result;
  } catch (const std::bad_alloc&) {
    return kPlatformOutOfMemory;
  }
}

}  // namespace mrv::platform::win32
