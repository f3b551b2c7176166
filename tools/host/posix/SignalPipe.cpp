/*
 * Turns SIGINT, SIGTERM and SIGCONT into flags and a wake-up on a descriptor. The handlers reach
 * the object only through activeWake, so the constructor sets it before installing them, and the
 * destructor puts the earlier actions back before clearing it. As that pointer and the flags are
 * shared by the whole process, only one object may live at a time.
 */
#include "SignalPipe.h"

#include <signal.h>

#include <atomic>

namespace mrv::host {

struct SignalPipe::Previous {
  struct sigaction interrupt {};
  struct sigaction terminate {};
  struct sigaction resume {};
};

namespace {

volatile sig_atomic_t receivedSignal = 0;
std::atomic<bool> continued{false};
// Lock-free, so the handler may read it.
std::atomic<platform::WakeDescriptor*> activeWake{nullptr};

// Only async-signal-safe work: a store and the descriptor's write().
void handle(int signal) {
  receivedSignal = signal;
  if (platform::WakeDescriptor* wake = activeWake.load()) wake->signal();
}

void handleContinue(int) {
  continued = true;
  if (platform::WakeDescriptor* wake = activeWake.load()) wake->signal();
}

}  // namespace

SignalPipe::SignalPipe() : previous_(std::make_unique<Previous>()) {
  activeWake = &wake_;
  struct sigaction action {};
  action.sa_handler = &handle;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND restores the default action as the handler is entered, so a second SIGINT ends a
  // process that is slow to stop.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  ::sigaction(SIGINT, &action, &previous_->interrupt);
  ::sigaction(SIGTERM, &action, &previous_->terminate);
  struct sigaction resume {};
  resume.sa_handler = &handleContinue;
  sigemptyset(&resume.sa_mask);
  resume.sa_flags = SA_RESTART;
  ::sigaction(SIGCONT, &resume, &previous_->resume);
}

SignalPipe::~SignalPipe() {
  ::sigaction(SIGINT, &previous_->interrupt, nullptr);
  ::sigaction(SIGTERM, &previous_->terminate, nullptr);
  ::sigaction(SIGCONT, &previous_->resume, nullptr);
  activeWake = nullptr;
}

int SignalPipe::received() const {
  return receivedSignal;
}

bool SignalPipe::takeContinued() {
  // Several continues before this call count as one.
  if (!continued.exchange(false)) return false;
  wake_.clear();
  return true;
}

}  // namespace mrv::host
