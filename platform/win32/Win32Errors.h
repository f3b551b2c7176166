// GetLastError values in the error codes of Env.h. Internal to the Windows backend.
#pragma once

#include <cstdint>

namespace mrv::platform::win32 {

// The Env error code for the Windows error `error`; `otherwise` for one without a counterpart.
int32_t platformError(uint32_t error, int32_t otherwise);

}  // namespace mrv::platform::win32
