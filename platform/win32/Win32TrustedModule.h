// Which module files Win32Env::loadModule accepts. Internal to the Windows backend.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace mrv::platform::win32 {

// The steps of a module's path, each with what others must not be allowed there.
enum class ModuleStep {
  kFile,         // change it, delete or rename it, change who may
  kFolder,       // all that, and add names (a module planted beside it)
  kFolderAbove,  // remove or rename names, change who may; adding names is allowed
};

// The rule applied to each step: `owner` is trusted, and `dacl` (null: everything to everyone)
// grants none of the step's rights to anyone else through an ACE that applies to the object
// itself. Denying ACEs are passed over, which can only refuse more; an allowing ACE of a kind
// not known here refuses.
bool onlyTrustedMayChange(PSID owner, const ACL* dacl, ModuleStep step);

// Resolves `path` (links and relative parts) into *resolved and checks, by owners and access
// control lists, that nobody but the system, the administrators, TrustedInstaller and the
// process's own user can change what it names: a regular file owned by one of them that no
// one else may write, delete or re-permit; in a folder where no one else may add, remove or
// rename names; below folders where no one else may remove or rename names (adding is
// allowed, as in a sticky folder on POSIX). Since no one else can change any step of the
// checked path, loading *resolved right after loads the checked file. kPlatformOk;
// kPlatformAccessDenied when refused; kPlatformModuleNotFound when the path names nothing;
// kPlatformOutOfMemory. Any thread.
int32_t resolveTrustedModule(const std::u16string& path, std::wstring* resolved);

}  // namespace mrv::platform::win32
