// Recursive locks: dep_csCreate, dep_csWait, dep_csRelease, dep_csDelete.
#include "ObjectTables.h"
#include "OwnedLock.h"
#include "common/CallGuard.h"
#include "host/mrvCmnBS.h"

using mrv::cmnbs::OwnedLock;
using mrv::standin::guardedCall;

extern "C" {

MRV_RUNTIME_API int32_t dep_csCreate(mrvHandle* lock) {
  return guardedCall([&] { return mrv::cmnbs::createObject<OwnedLock>(lock); });
}

MRV_RUNTIME_API int32_t dep_csWait(mrvHandle lock) {
  return guardedCall([&] {
    // enter fails only when the lock was closed during the wait, so the caller gets the same code
    // as for a handle already deleted. Each successful wait needs its own dep_csRelease, as the
    // lock is recursive.
    return mrv::cmnbs::withObject<OwnedLock>(
        lock, [](OwnedLock& l) { return l.enter() ? MRV_RUNTIME_OK : MRV_RUNTIME_INVALID_HANDLE; });
  });
}

// A thread that does not hold the lock gets MRV_RUNTIME_INVALID_PARAMETER.
MRV_RUNTIME_API int32_t dep_csRelease(mrvHandle lock) {
  return guardedCall([&] {
    return mrv::cmnbs::withObject<OwnedLock>(lock, [](OwnedLock& l) {
      return l.leave() ? MRV_RUNTIME_OK : MRV_RUNTIME_INVALID_PARAMETER;
    });
  });
}

MRV_RUNTIME_API int32_t dep_csDelete(mrvHandle lock) {
  // Removes the handle before closing the lock, so later calls no longer find it, while threads
  // already waiting are let through and fail.
  return guardedCall([&] { return mrv::cmnbs::deleteObject<OwnedLock>(lock); });
}

}  // extern "C"
