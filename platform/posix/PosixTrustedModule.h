// Which module files PosixEnv::loadModule accepts. Internal to the POSIX backend.
#pragma once

#include <cstdint>
#include <string>

namespace mrv::platform::posix {

// Resolves `path` (links and relative parts) into *resolved and checks that nobody but root and
// the process's effective user can change what it names: a regular file, owned by one of them
// and not writable by group or others, in folders up to the root of which the same holds. The
// module's own folder must not be writable by others even when sticky; a sticky folder further
// up is accepted, because others can add names to it but cannot move or remove ours. Since no
// one else can change any step of the checked path, loading `*resolved` right after loads the
// checked file. kPlatformOk; kPlatformAccessDenied when refused; kPlatformModuleNotFound when
// the path names nothing; kPlatformOutOfMemory. Any thread.
int32_t resolveTrustedModule(const std::string& path, std::string* resolved);

}  // namespace mrv::platform::posix
