/*
 * Edits the access list of one path in three steps: read the present list, merge in one entry for
 * Everyone, and write the result back. Because the new list is built from the old one, entries for
 * other trustees carry over.
 */
#include "EveryoneAccess.h"

#include <aclapi.h>

#include <algorithm>

#include "mrv/platform/Text.h"

namespace mrv::test {

bool changeEveryoneAccess(const std::string& path, DWORD rights, bool granted) {
  const std::u16string text = platform::utf8ToUtf16(path);
  std::wstring name(text.begin(), text.end());
  std::replace(name.begin(), name.end(), L'/', L'\\');
  // Points into the memory of descriptor and is not freed by itself, so descriptor must stay
  // allocated until SetEntriesInAclW has read the old list.
  PACL old = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &old, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  wchar_t everyone[] = L"Everyone";
  EXPLICIT_ACCESSW access{};
  access.grfAccessPermissions = rights;
  access.grfAccessMode = granted ? GRANT_ACCESS : REVOKE_ACCESS;
  access.grfInheritance = NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  access.Trustee.ptstrName = everyone;
  PACL changed = nullptr;
  const bool done = ::SetEntriesInAclW(1, &access, old, &changed) == ERROR_SUCCESS &&
                    ::SetNamedSecurityInfoW(&name[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, changed, nullptr) == ERROR_SUCCESS;
  ::LocalFree(changed);
  ::LocalFree(descriptor);
  return done;
}

}  // namespace mrv::test
