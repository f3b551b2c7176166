// Types shared by the product runtime modules, the scan-engine loader and the library.
#pragma once

#include <cstdint>

// Symbols of the runtime modules are visible; everything else in them is hidden. A Windows
// module exports exactly these; its users reach them through the module's import library.
#if defined(_WIN32) && defined(MRV_RUNTIME_EXPORTS)
#define MRV_RUNTIME_API __declspec(dllexport)
#elif defined(_WIN32)
#define MRV_RUNTIME_API
#else
#define MRV_RUNTIME_API __attribute__((visibility("default")))
#endif

// An opaque 32-bit handle of a runtime object (lock, event, thread, engine module). 0 is none.
typedef uint32_t mrvHandle;

// Result codes of the runtime modules. 0 is success everywhere.
enum : int32_t {
  MRV_RUNTIME_OK = 0,
  MRV_RUNTIME_FILE_NOT_FOUND = 2,
  MRV_RUNTIME_PATH_NOT_FOUND = 3,
  MRV_RUNTIME_ACCESS_DENIED = 5,
  MRV_RUNTIME_INVALID_HANDLE = 6,
  MRV_RUNTIME_OUT_OF_MEMORY = 8,
  MRV_RUNTIME_GENERAL_FAILURE = 31,
  MRV_RUNTIME_INVALID_PARAMETER = 87,
  MRV_RUNTIME_BUFFER_TOO_SMALL = 122,
  MRV_RUNTIME_WAIT_TIMEOUT = 1460,
};

// Waits given this many milliseconds never time out.
constexpr uint32_t MRV_INFINITE = 0xFFFFFFFFu;

// A broken-down UTC time, field by field as the Windows SYSTEMTIME.
struct MrvSystemTime {
  uint16_t year;
  uint16_t month;      // 1..12
  uint16_t dayOfWeek;  // 0 = Sunday; ignored on input
  uint16_t day;        // 1..31
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;
};
