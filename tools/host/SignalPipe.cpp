#include "SignalPipe.h"

#include <atomic>

namespace mrv::host {

namespace {

volatile sig_atomic_t receivedSignal = 0;
// Lock-free, so the handler may read it.
std::atomic<platform::WakeDescriptor*> activeWake{nullptr};

}  // namespace

// Only async-signal-safe work: a store and the descriptor's write().
void SignalPipe::handle(int signal) {
  receivedSignal = signal;
  if (platform::WakeDescriptor* wake = activeWake.load()) wake->signal();
}

SignalPipe::SignalPipe() {
  activeWake = &wake_;
  struct sigaction action {};
  action.sa_handler = &SignalPipe::handle;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  ::sigaction(SIGINT, &action, &oldInterrupt_);
  ::sigaction(SIGTERM, &action, &oldTerminate_);
}

SignalPipe::~SignalPipe() {
  ::sigaction(SIGINT, &oldInterrupt_, nullptr);
  ::sigaction(SIGTERM, &oldTerminate_, nullptr);
  activeWake = nullptr;
}

int SignalPipe::received() const {
  return receivedSignal;
}

}  // namespace mrv::host
