// Compression service of the product runtime (libmrvCmnIS.so).
#pragma once

#include "host/CppSymbolNames.h"
#include "host/HostTypes.h"

// In a namespace so that it cannot be confused with zlib's own `compress` in the flat ELF
// symbol space.
namespace mrv::cmnis {

// zlib's compress contract: destination, in/out destination length, source, source length.
// The output is a zlib stream (RFC 1950). 0 = success, else zlib's error code.
MRV_RUNTIME_API int32_t compress(uint8_t* destination, uint32_t* destinationLength,
                                 const uint8_t* source, uint32_t sourceLength)
    MRV_CPP_SYMBOL(MRV_NAME_COMPRESS);

}  // namespace mrv::cmnis
