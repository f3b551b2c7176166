// What a thread handle names: the thread, attached once it runs. The handle exists before the
// thread starts, so that the procedure can find its own handle and a thread is never running
// without a handle to stop it by.
// attach is called once, by the starting thread; take at most once, by whoever removed the
// handle from its table; they may run on different threads in either order.
#pragma once

#include <memory>

#include "mrv/platform/Sync.h"
#include "mrv/platform/Thread.h"

namespace mrv::cmnbs {

class ThreadRecord {
 public:
  // Null when the thread could not be started.
  void attach(std::unique_ptr<platform::Thread> thread);
  // Waits for attach (it follows the start at once), then hands the thread to the caller.
  std::unique_ptr<platform::Thread> take();

 private:
  platform::Event attached_;
  std::unique_ptr<platform::Thread> thread_;  // guarded by the order attach -> take
};

}  // namespace mrv::cmnbs
