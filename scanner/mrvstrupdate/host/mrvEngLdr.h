// The scan-engine loader (libmrvEngLdr.so). Handles are 32-bit values; 0 is none. Results are
// 0 on success unless noted. Buffers returned by the transforms belong to the engine and go back
// through avstrupDeallocateBuffer.
#pragma once

#include "host/HostTypes.h"

extern "C" {

// Pulse information record filled by avscanGetPulsesInfo (48 bytes, little-endian).
struct AvPulsesInfo {
  // avscanGetPulsesInfo takes the record as void*, so the compiler cannot tell whether the caller
  // passed this structure or something smaller.
  uint32_t size;  // set to 48 by the caller
  uint32_t reserved1;
  uint32_t firstPulseCount;
  uint32_t secondPulseCount;
  uint32_t reserved2[2];
  // Sits at offset 24: the four 4-byte fields before reserved2 take 16 bytes and reserved2 takes
  // 8. As 24 is a multiple of 8, no padding is inserted.
  int64_t lastPulseTime;  // seconds since 1970-01-01 UTC
  uint32_t reserved3[4];
};
// Catches a changed total only; two swapped fields of equal size would still pass, so their order
// has to be kept by hand.
static_assert(sizeof(AvPulsesInfo) == 48, "the pulse information record is 48 bytes");

// The return value is the handle itself, so 0 means failure here, the reverse of the result codes.
// With C linkage the symbol carries no parameter types: a declaration that disagrees with the
// library still links.
MRV_RUNTIME_API uint32_t avldrCreateHandle(uint32_t reserved);
MRV_RUNTIME_API int32_t avldrLoadModule(uint32_t handle, uint32_t modules, uint32_t reserved);
// Unlike avldrCreateHandle, gives its handle out through the last argument and returns a result
// code.
MRV_RUNTIME_API int32_t avworkInitialize(uint32_t, uint32_t, uint32_t flags, uint32_t, uint32_t,
                                         uint32_t, uint32_t, uint32_t* handle);
MRV_RUNTIME_API uint32_t avldrGetHandleVersion(uint32_t handle);
MRV_RUNTIME_API int32_t avscanGetPulsesInfo(uint32_t handle, void* record, uint32_t reserved);
MRV_RUNTIME_API int32_t avldrCloseModule(uint32_t handle, uint32_t, uint32_t);
MRV_RUNTIME_API int32_t avscanInsertNewPulse(uint32_t handle, const uint8_t* pulse, uint32_t length,
                                             uint32_t reserved);
MRV_RUNTIME_API int32_t avstrupHandleUnknownCommand(uint32_t handle, int32_t type,
                                                    const uint8_t* header, uint32_t headerLength,
                                                    const uint8_t* payload, uint32_t payloadLength);
MRV_RUNTIME_API int32_t avstrupTransformCommand(uint32_t handle, int32_t type,
                                                const uint8_t* header, uint32_t headerLength,
                                                uint8_t** newHeader, uint32_t* newHeaderLength,
                                                const uint8_t* payload, uint32_t payloadLength,
                                                uint8_t** newPayload, uint32_t* newPayloadLength);
MRV_RUNTIME_API int32_t avstrupTransformRequest(uint32_t handle, const uint8_t* header,
                                                uint32_t headerLength, uint8_t** newHeader,
                                                uint32_t* newHeaderLength, const uint8_t* body,
                                                uint32_t bodyLength, uint8_t** newBody,
                                                uint32_t* newBodyLength);
// Takes one buffer, so a transform that gave back both a new header and a new body needs two
// calls.
MRV_RUNTIME_API void avstrupDeallocateBuffer(uint32_t handle, uint8_t* buffer);

}  // extern "C"
