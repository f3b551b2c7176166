// A descriptor that a socket wait can include to be woken from another thread: readable while
// signalled. Lets a transfer blocked in select() notice a stop request at once.
// Thread-safe: signal() from any thread; clear() and descriptor() from the waiting thread.
#pragma once

namespace mrv::platform {

class WakeDescriptor {
 public:
  WakeDescriptor();
  ~WakeDescriptor();
  WakeDescriptor(const WakeDescriptor&) = delete;
  WakeDescriptor& operator=(const WakeDescriptor&) = delete;

  // False when the descriptor could not be made; signal() and clear() then do nothing and
  // descriptor() is -1.
  bool valid() const { return descriptor_ >= 0; }
  int descriptor() const { return descriptor_; }
  void signal();
  void clear();

 private:
  int descriptor_ = -1;
};

}  // namespace mrv::platform
