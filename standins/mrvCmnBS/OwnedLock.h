// A recursive lock that knows which thread holds it and how often, so that a release by a
// thread that does not hold it is refused instead of breaking the mutex underneath.
// Any thread may call any member; only the holder's own calls change the hold count.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "mrv/platform/Sync.h"

namespace mrv::cmnbs {

class OwnedLock {
 public:
  OwnedLock();
  // A lock still held by some thread is left allocated: destroying a held mutex is undefined.
  ~OwnedLock();
  OwnedLock(const OwnedLock&) = delete;
  OwnedLock& operator=(const OwnedLock&) = delete;

  // Blocks until the calling thread holds the lock. false once the lock is closed: a wait
  // that ends after close gives the lock straight back.
  bool enter();
  // false (and nothing changes) when the calling thread does not hold the lock.
  bool leave();
  // Refuses later enters and gives back every hold of the calling thread, so that threads
  // blocked in enter() get through. Holds of other threads stay; they can no longer be
  // released once the handle is gone.
  void close();

 private:
  bool heldByCaller() const;

  std::unique_ptr<platform::CriticalSection> section_;
  std::atomic<uint32_t> owner_{0};  // 0 while nobody holds the lock
  std::atomic<bool> closed_{false};
  uint32_t depth_ = 0;  // written only by the holder
};

}  // namespace mrv::cmnbs
