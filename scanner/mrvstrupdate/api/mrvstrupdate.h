/* The streaming-update client library: the eight functions the product's update service
 * calls. Every function returns a 32-bit result code (MRVSTRUPDATE_OK, or one of the codes
 * below) and may be called from any thread; the library serialises them. */
#ifndef MRVSTRUPDATE_H
#define MRVSTRUPDATE_H

#include <stdint.h>

/* The package version this header belongs to (as pkg-config --modversion mrvstrupdate). */
#define MRVSTRUPDATE_VERSION_MAJOR 0
#define MRVSTRUPDATE_VERSION_MINOR 1
#define MRVSTRUPDATE_VERSION_PATCH 0
#define MRVSTRUPDATE_VERSION "0.1.0"

/* Result codes. */
#define MRVSTRUPDATE_OK 0
#define MRVSTRUPDATE_OUT_OF_MEMORY 8
#define MRVSTRUPDATE_INVALID_INPUT 87
/* mrvStrGetStatus with `nonBlocking` set found the library busy; or a wait timed out. */
#define MRVSTRUPDATE_BUSY 1460
/* Not initialised (InitializeStrUpdate missing or failed), or HTTP could not be set up. */
#define MRVSTRUPDATE_NOT_INITIALIZED 11102
/* No update session yet; or an exchange failed or brought a bad frame. */
#define MRVSTRUPDATE_NO_SESSION 11103
/* A transfer ended with libcurl error n: the result is MRVSTRUPDATE_TRANSFER_ERROR + n
 * (n from 1 to 199). */
#define MRVSTRUPDATE_TRANSFER_ERROR 11200

/* Client type: any 32-bit value the product assigns to this kind of host; the library sends it
 * to the update server unchanged, in the first request and after a failed exchange. The
 * library's own remote-control channel session uses MRVSTRUPDATE_CLIENT_TYPE_REMOTE_CONTROL. */
#define MRVSTRUPDATE_CLIENT_TYPE_REMOTE_CONTROL 1

/* Values of mrvStrUpdate's status callback. */
#define MRVSTRUPDATE_DISCONNECTED 0
#define MRVSTRUPDATE_CONNECTED 1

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

/* Starts the library (product runtime and HTTP). A second call does nothing.
 * MRVSTRUPDATE_OK, MRVSTRUPDATE_NOT_INITIALIZED, or the product runtime's error. */
MRVSTRUPDATE_API int32_t InitializeStrUpdate(void);
/* Destroys both sessions and stops the library. A second call does nothing. MRVSTRUPDATE_OK. */
MRVSTRUPDATE_API int32_t DeinitializeStrUpdate(void);
/* Loads the remote-assistance module and opens the remote-control channel. */
MRVSTRUPDATE_API int32_t mrvStrStartZRCChannel(void);
/* Creates (first call) and starts the update session. `installationId` is NUL-terminated UTF-16
 * (may be null); `reserved` is ignored. The library owns `engineModule` (the scan-engine
 * loader's handle, 0: it opens its own) from this call on. `statusCallback` (may be null) is
 * told MRVSTRUPDATE_CONNECTED or MRVSTRUPDATE_DISCONNECTED on the session's worker thread, never
 * on the caller's; an export may be waiting for that worker while it runs, so the callback must
 * not call the exports (mrvStrGetStatus with `nonBlocking` set is the one safe exception).
 * MRVSTRUPDATE_OK, MRVSTRUPDATE_OUT_OF_MEMORY, MRVSTRUPDATE_NOT_INITIALIZED, or the session
 * start's result. */
MRVSTRUPDATE_API int32_t mrvStrUpdate(const MRVSTRUPDATE_CHAR16* installationId, int32_t reserved,
                                      uint32_t engineModule, void (*statusCallback)(int32_t),
                                      int32_t clientType);
/* Asks the update session's worker to stop; does not wait for it. MRVSTRUPDATE_OK or
 * MRVSTRUPDATE_NO_SESSION. */
MRVSTRUPDATE_API int32_t mrvStrUpdateFinish(void);
/* The scan engine's definitions changed: the session takes `engineModule` (0: opens its own).
 * MRVSTRUPDATE_OK or MRVSTRUPDATE_NO_SESSION. */
MRVSTRUPDATE_API int32_t mrvStrVPSUpdated(uint32_t engineModule);
/* Connection state and pulse counters; every pointer may be null and all values are 0 without
 * an update session. `active`: 1 while connected. `lastPulseTime`: when the last pulse was
 * taken, in seconds since 1970-01-01 00:00:00 UTC (0: none yet). `enginePulseCount`: the pulses
 * the engine module reported when it was installed. `pulsesInserted`: pulses inserted since.
 * With `nonBlocking` set the call returns MRVSTRUPDATE_BUSY instead of waiting for a busy
 * library; otherwise MRVSTRUPDATE_OK. */
MRVSTRUPDATE_API int32_t mrvStrGetStatus(int32_t* active, uint64_t* lastPulseTime,
                                         uint32_t* enginePulseCount, uint32_t* pulsesInserted,
                                         uint8_t nonBlocking);
/* Cuts a wait of the update session short, or restarts an ended session. MRVSTRUPDATE_OK. */
MRVSTRUPDATE_API int32_t mrvStrConnect(void);

#ifdef __cplusplus
}
#endif

#endif /* MRVSTRUPDATE_H */
