/*
 * Sorts Windows error numbers into the Env codes and leaves it to the caller to name the result
 * for the rest.
 */
#include "Win32Errors.h"

#include <windows.h>

#include "mrv/platform/Env.h"

namespace mrv::platform::win32 {

int32_t platformError(uint32_t error, int32_t otherwise) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return kPlatformFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
      return kPlatformPathNotFound;
    case ERROR_ACCESS_DENIED:
    // A file that is merely in use, opened by another without the sharing asked for, is reported
    // just like one whose permissions forbid the access.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return kPlatformAccessDenied;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_COMMITMENT_LIMIT:
      return kPlatformOutOfMemory;
    case ERROR_BAD_FORMAT:
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
    case ERROR_INVALID_EXE_SIGNATURE:
      return kPlatformBadExecutable;
    default:
      return otherwise;
  }
}

}  // namespace mrv::platform::win32
