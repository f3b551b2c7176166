/* The streaming-update client library: the eight functions the product's update service
 * calls. Every function returns a 32-bit result code (0 = success) and may be called from any
 * thread; the library serialises them. See the README for the result codes. */
#ifndef MRVSTRUPDATE_H
#define MRVSTRUPDATE_H

#include <stdint.h>

#ifdef __cplusplus
#define MRVSTRUPDATE_CHAR16 char16_t
extern "C" {
#else
#define MRVSTRUPDATE_CHAR16 uint_least16_t
#endif

#if defined(MRVSTRUPDATE_BUILDING)
#define MRVSTRUPDATE_API __attribute__((visibility("default")))
#else
#define MRVSTRUPDATE_API
#endif

/* Starts the library (product runtime and HTTP). A second call does nothing. */
MRVSTRUPDATE_API int32_t InitializeStrUpdate(void);
/* Destroys both sessions and stops the library. A second call does nothing. */
MRVSTRUPDATE_API int32_t DeinitializeStrUpdate(void);
/* Loads the remote-assistance module and opens the remote-control channel. */
MRVSTRUPDATE_API int32_t mrvStrStartZRCChannel(void);
/* Creates (first call) and starts the update session. The library owns `engineModule` from
 * this call on. `statusCallback` is told 1 (connected) or 0 on the session's worker thread; an
 * export may be waiting for that worker while it runs, so the callback must not call the exports
 * (mrvStrGetStatus with `nonBlocking` set is the one safe exception). */
MRVSTRUPDATE_API int32_t mrvStrUpdate(const MRVSTRUPDATE_CHAR16* installationId, int32_t reserved,
                                      uint32_t engineModule, void (*statusCallback)(int32_t),
                                      int32_t clientType);
/* Asks the update session's worker to stop; does not wait for it. */
MRVSTRUPDATE_API int32_t mrvStrUpdateFinish(void);
/* The scan engine's definitions changed: the session takes `engineModule` (0: opens its own). */
MRVSTRUPDATE_API int32_t mrvStrVPSUpdated(uint32_t engineModule);
/* Connection state and pulse counters. Every pointer may be null. With `nonBlocking` set the
 * call returns 1460 instead of waiting for a busy library. */
MRVSTRUPDATE_API int32_t mrvStrGetStatus(int32_t* active, uint64_t* lastPulseTime,
                                         uint32_t* enginePulseCount, uint32_t* pulsesInserted,
                                         uint8_t nonBlocking);
/* Cuts a wait of the update session short, or restarts an ended session. */
MRVSTRUPDATE_API int32_t mrvStrConnect(void);

#ifdef __cplusplus
}
#endif

#endif /* MRVSTRUPDATE_H */
