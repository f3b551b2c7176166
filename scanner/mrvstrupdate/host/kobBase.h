// Paths and the event log of the product runtime (libkobBase.so).
#pragma once

#include "host/HostTypes.h"

extern "C" {

// Joins folder, a backslash and the file name into `buffer`, cut to capacity - 1 units and
// terminated. A null folder or buffer gives MRV_RUNTIME_INVALID_PARAMETER and an empty buffer.
MRV_RUNTIME_API int32_t basCreatePath(const char16_t* folder, const char16_t* fileName,
                                      char16_t* buffer, uint32_t capacity);

// Writes one line to the product's event log: `format` with %1..%4 replaced by the inserts
// (null inserts are empty), and the event type. 0 = written.
MRV_RUNTIME_API int32_t basLogEvent2(const char16_t* format, const char16_t* insert1,
                                     const char16_t* insert2, const char16_t* insert3,
                                     const char16_t* insert4, uint32_t eventType);

}  // extern "C"
