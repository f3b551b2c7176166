#include "SignalEvent.h"

#include "host/HostTypes.h"

namespace mrv::cmnbs {

int32_t SignalEvent::wait(uint32_t milliseconds) {
  const int32_t result = event_.wait(milliseconds);
  if (closed_.load()) {
    // Hands the closing signal on, so that a wait that had not started yet ends too.
    event_.release();
    return MRV_RUNTIME_INVALID_HANDLE;
  }
  return result == 0 ? MRV_RUNTIME_OK : MRV_RUNTIME_WAIT_TIMEOUT;
}

void SignalEvent::close() {
  closed_.store(true);
  event_.pulse();
  // A pulse misses a wait that is about to start; the signal left here catches it.
  event_.release();
}

}  // namespace mrv::cmnbs
