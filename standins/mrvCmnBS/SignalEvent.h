// An auto-reset event that can be closed while other threads wait on it. Closing wakes every
// wait in progress and every wait that starts later; those report MRV_RUNTIME_INVALID_HANDLE,
// the result the caller would have had a moment later. Any thread may call any member.
#pragma once

#include <atomic>
#include <cstdint>

#include "mrv/platform/Sync.h"

namespace mrv::cmnbs {

class SignalEvent {
 public:
  SignalEvent() = default;
  SignalEvent(const SignalEvent&) = delete;
  SignalEvent& operator=(const SignalEvent&) = delete;

  void release() { event_.release(); }
  void pulse() { event_.pulse(); }
  // 0 woken, MRV_RUNTIME_WAIT_TIMEOUT, or MRV_RUNTIME_INVALID_HANDLE once closed.
  int32_t wait(uint32_t milliseconds);
  void close();

 private:
  platform::Event event_;
  std::atomic<bool> closed_{false};
};

}  // namespace mrv::cmnbs
