// errno values in the Windows error numbering of Env.h. Internal to the POSIX backend.
#pragma once

#include <cstdint>

namespace mrv::platform::posix {

// The Env error code for `error`; `otherwise` for an errno without a counterpart.
int32_t platformError(int error, int32_t otherwise);

}  // namespace mrv::platform::posix
