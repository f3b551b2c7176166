// Counters of the product runtime (libmrvLog.so).
#pragma once

#include "host/HostTypes.h"

extern "C" {

// Adds `value` to the named counter (created at 0). 0 = success.
MRV_RUNTIME_API int32_t logAddCounter(const char16_t* name, int32_t value);

}  // extern "C"
