// Turns SIGINT and SIGTERM into a readable descriptor, so the main loop can shut down cleanly
// instead of dying inside a library call. Each handler is one-shot (SA_RESETHAND): a second
// Ctrl-C during a slow shutdown ends the process at once.
// One instance at a time; the handlers are restored on destruction.
#pragma once

#include <signal.h>

#include "mrv/platform/WakeDescriptor.h"

namespace mrv::host {

class SignalPipe {
 public:
  SignalPipe();
  ~SignalPipe();
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  // Readable once a signal has arrived.
  int descriptor() const { return wake_.descriptor(); }
  // The signal that arrived, or 0.
  int received() const;

 private:
  static void handle(int signal);

  platform::WakeDescriptor wake_;
  struct sigaction oldInterrupt_ {};
  struct sigaction oldTerminate_ {};
};

}  // namespace mrv::host
