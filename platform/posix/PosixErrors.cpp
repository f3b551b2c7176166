/*
 * Folds errno values into the coarser platform codes; several share one code, so a result cannot
 * be turned back into its errno.
 */
#include "PosixErrors.h"

#include <errno.h>

#include "mrv/platform/Env.h"

namespace mrv::platform::posix {

int32_t platformError(int error, int32_t otherwise) {
  switch (error) {
    case ENOENT:
      return kPlatformFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPlatformPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kPlatformAccessDenied;
    case ENOMEM:
      return kPlatformOutOfMemory;
    case ENOEXEC:
      return kPlatformBadExecutable;
    default:
      // Zero lands here too, so it never yields success by itself.
      return otherwise;
  }
}

}  // namespace mrv::platform::posix
