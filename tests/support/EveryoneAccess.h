// Windows test helper: grants rights on a file or folder to Everyone, or takes them back, through
// an access-control entry of its own (not inherited). For tests that make a path others may
// change. Paths are UTF-8, with '/' or '\'. Any thread.
#pragma once

#include <windows.h>

#include <string>

namespace mrv::test {

// False when the access list could not be read or written.
bool changeEveryoneAccess(const std::string& path, DWORD rights, bool granted);

}  // namespace mrv::test
