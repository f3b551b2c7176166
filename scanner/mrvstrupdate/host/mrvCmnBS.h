// Base services of the product runtime (libmrvCmnBS.so): runtime start and stop, threads,
// locks, events, times, base64 and small text helpers. Every function may be called from any
// thread; handles are checked, and a bad one gives MRV_RUNTIME_INVALID_HANDLE, never a crash.
#pragma once

#include "host/HostTypes.h"

extern "C" {

// Starts and ends the runtime. cmnbInit returns 0 on success; calls nest (counted).
MRV_RUNTIME_API int32_t cmnbInit(uint32_t reserved);
MRV_RUNTIME_API int32_t cmnbFree(uint32_t reserved);

// A thread procedure: takes the argument given to threadStart, returns the thread's result.
typedef int32_t (*mrvThreadProcedure)(void* argument);

// Starts `procedure(argument)` on a new thread and stores its handle in *thread.
// priority and flags are accepted as the product passes them (3, 0). 0 = the thread runs.
MRV_RUNTIME_API int32_t threadStart(mrvThreadProcedure procedure, mrvHandle* thread, void* argument,
                                    uint32_t priority, uint32_t flags);
// Waits up to `milliseconds` (MRV_INFINITE: no limit) for the thread to end, then releases the
// handle in every case. 0 = the thread has ended; MRV_RUNTIME_WAIT_TIMEOUT = it still runs
// (detached; it goes on to its end on its own).
MRV_RUNTIME_API int32_t threadStop(mrvHandle thread, uint32_t milliseconds);

// Recursive mutual-exclusion locks.
MRV_RUNTIME_API int32_t dep_csCreate(mrvHandle* lock);
MRV_RUNTIME_API int32_t dep_csWait(mrvHandle lock);
MRV_RUNTIME_API int32_t dep_csRelease(mrvHandle lock);
MRV_RUNTIME_API int32_t dep_csDelete(mrvHandle lock);

// Auto-reset events. Release signals the event: a wait in progress, or else the next wait,
// consumes the signal. Pulse wakes only the waits in progress and leaves nothing signalled.
// Wait returns 0 when woken and MRV_RUNTIME_WAIT_TIMEOUT when the time ran out.
MRV_RUNTIME_API int32_t dep_eventCreate(uint32_t flags, mrvHandle* event, uint32_t reserved1,
                                        uint32_t reserved2);
MRV_RUNTIME_API int32_t dep_eventRelease(mrvHandle event);
MRV_RUNTIME_API int32_t dep_eventPulse(mrvHandle event);
MRV_RUNTIME_API int32_t dep_eventWait(mrvHandle event, uint32_t milliseconds);
MRV_RUNTIME_API int32_t dep_eventDelete(mrvHandle event);

// Times are file times: 100-nanosecond units since 1601-01-01 UTC.
MRV_RUNTIME_API int32_t dep_timeGetSystemTime(uint64_t* now);
MRV_RUNTIME_API int32_t dep_timeSystemToFile(const MrvSystemTime* systemTime, uint64_t* fileTime);
// 1 when `first` is the later time, 0 when both are equal, -1 when `first` is earlier.
MRV_RUNTIME_API int32_t dep_timeCompareFile(uint64_t first, uint64_t second);

MRV_RUNTIME_API uint32_t dep_osGetTickCount(void);  // milliseconds since boot, wraps
MRV_RUNTIME_API uint32_t dep_osGetCurrentThreadId(void);
MRV_RUNTIME_API uint32_t dep_osGetCurrentProcessID(void);

// Standard base64 (RFC 4648 alphabet, '=' padding) of `length` bytes into `destination`.
// *destinationLength: in, the capacity in bytes; out, the text length without its terminator.
// A capacity below the text plus terminator gives MRV_RUNTIME_BUFFER_TOO_SMALL and the
// capacity needed in *destinationLength.
MRV_RUNTIME_API int32_t base64Encode(const uint8_t* source, uint32_t length, char* destination,
                                     uint32_t* destinationLength);

// Replaces every byte `find` of the NUL-terminated text by `replacement`, in place.
MRV_RUNTIME_API void strReplaceCharacterA(char* text, char find, char replacement);

}  // extern "C"
