// Scoped hold of an SRWLOCK, shared or exclusive. Internal to the Windows backend.
#pragma once

#include <windows.h>

namespace mrv::platform::win32 {

class Win32SlimLock {
 public:
  enum Mode { kShared, kExclusive };

  Win32SlimLock(SRWLOCK* lock, Mode mode) : lock_(lock), mode_(mode) {
    if (mode_ == kShared) {
      ::AcquireSRWLockShared(lock_);
    } else {
      ::AcquireSRWLockExclusive(lock_);
    }
  }
  ~Win32SlimLock() {
    if (mode_ == kShared) {
      ::ReleaseSRWLockShared(lock_);
    } else {
      ::ReleaseSRWLockExclusive(lock_);
    }
  }
  Win32SlimLock(const Win32SlimLock&) = delete;
  Win32SlimLock& operator=(const Win32SlimLock&) = delete;

  SRWLOCK* get() const { return lock_; }

 private:
  SRWLOCK* lock_;
  Mode mode_;
};

}  // namespace mrv::platform::win32
