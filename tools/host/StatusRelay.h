// Carries the library's status callback from its worker thread to the host's main loop.
// The callback only records the value (atomically) and wakes the loop: it must never call back
// into the library, whose worker it is holding up (and whose exports may be waiting for that
// worker to end).
// The relay lives for the whole process and is never destroyed, so a late callback from a
// worker that outlives the shutdown still finds it.
#pragma once

#include <atomic>
#include <cstdint>

#include "mrv/platform/SocketWait.h"
#include "mrv/platform/WakeDescriptor.h"

namespace mrv::host {

class StatusRelay {
 public:
  // What the library has told so far: the last value (-1: nothing yet) and how many calls
  // there have been.
  struct Report {
    int32_t lastValue = -1;
    uint32_t calls = 0;
  };

  static StatusRelay& instance();
  // The function handed to mrvStrUpdate.
  static void callback(int32_t status);

  // Readable after a callback, until the next take().
  platform::SocketHandle descriptor() const { return wake_.descriptor(); }
  Report take();

 private:
  StatusRelay() = default;

  std::atomic<int32_t> lastValue_{-1};
  std::atomic<uint32_t> calls_{0};
  platform::WakeDescriptor wake_;
};

}  // namespace mrv::host
