// Process creation for Win32Env. Internal to the Windows backend.
#pragma once

#include <cstdint>
#include <string>

namespace mrv::platform::win32 {

// Starts the program at `program` (a full path) with exactly `commandLine` as its command line,
// the caller's environment and current folder, inheriting no handle. Nothing in the command
// line chooses the program, and no shell runs. The handles of the new process are closed at
// once: the caller never waits for it. *processId (when given) gets its id. Safe from any
// thread; `commandLine` must hold no NUL.
int32_t startDetachedProcess(const std::wstring& program, const std::wstring& commandLine,
                             int32_t* processId);

}  // namespace mrv::platform::win32
