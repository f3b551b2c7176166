// Process creation for PosixEnv. Internal to the POSIX backend.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mrv::platform::posix {

// Runs the program behind `descriptor` with `arguments` as its argv and the caller's
// environment, as a grandchild so that it never becomes a zombie of the caller. Returns once
// the program runs (its exec succeeded) or could not be started; *processId gets its pid.
// Safe to call from any thread; `arguments` must hold no NUL.
int32_t startDetachedProcess(int descriptor, const std::vector<std::string>& arguments,
                             int32_t* processId);

}  // namespace mrv::platform::posix
