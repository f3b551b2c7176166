// Turns an interrupt into something the main loop can wait on, so it can shut down cleanly
// instead of dying inside a library call: SIGINT and SIGTERM on POSIX, Ctrl-C and Ctrl-Break
// on a Windows console. Each is taken once: a second one during a slow shutdown ends the
// process at once (POSIX: SA_RESETHAND; Windows: the default control handler).
// On POSIX it also tells of SIGCONT (the host continued after Ctrl-Z and fg), so the loop can
// take single keys again and redraw its line.
// One instance at a time; the previous handling is restored on destruction.
#pragma once

#include <memory>

#include "mrv/platform/SocketWait.h"
#include "mrv/platform/WakeDescriptor.h"

namespace mrv::host {

class SignalPipe {
 public:
  SignalPipe();
  ~SignalPipe();
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  // Readable once an interrupt has arrived.
  platform::SocketHandle descriptor() const { return wake_.descriptor(); }
  // The signal that arrived (SIGINT, SIGTERM; SIGBREAK for Ctrl-Break), or 0.
  int received() const;
  // True once after each SIGCONT (never on Windows); clears the descriptor's wake with it, so
  // call received() afterwards.
  bool takeContinued();

 private:
  struct Previous;  // what was installed before

  platform::WakeDescriptor wake_;
  std::unique_ptr<Previous> previous_;
};

}  // namespace mrv::host
