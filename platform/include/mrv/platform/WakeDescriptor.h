// A descriptor that a socket wait can include to be woken from another thread: readable while
// signalled. Lets a transfer blocked in Env::waitForSockets notice a stop request at once.
// Thread-safe: signal() from any thread; clear() and descriptor() from the waiting thread.
#pragma once

#include "mrv/platform/SocketWait.h"

namespace mrv::platform {

class WakeDescriptor {
 public:
  WakeDescriptor();
  ~WakeDescriptor();
  WakeDescriptor(const WakeDescriptor&) = delete;
  WakeDescriptor& operator=(const WakeDescriptor&) = delete;

  // False when the descriptor could not be made; signal() and clear() then do nothing and
  // descriptor() is kNoSocket.
  bool valid() const { return descriptor_ != kNoSocket; }
  // A socket where the system's waits take only sockets.
  SocketHandle descriptor() const { return descriptor_; }
  void signal();
  void clear();

 private:
  SocketHandle descriptor_ = kNoSocket;
};

}  // namespace mrv::platform
