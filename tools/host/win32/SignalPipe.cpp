#include "SignalPipe.h"

#include <windows.h>

#include <atomic>
#include <csignal>

namespace mrv::host {

// Windows keeps the handler list itself; nothing to save.
struct SignalPipe::Previous {};

namespace {

std::atomic<int> receivedSignal{0};
std::atomic<platform::WakeDescriptor*> activeWake{nullptr};

// Runs on a thread the system starts for the event.
BOOL WINAPI handleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  int none = 0;
  // FALSE passes the second one on to the default handler, which ends the process.
  if (!receivedSignal.compare_exchange_strong(none, event == CTRL_C_EVENT ? SIGINT : SIGBREAK)) {
    return FALSE;
  }
  if (platform::WakeDescriptor* wake = activeWake.load()) wake->signal();
  return TRUE;
}

}  // namespace

SignalPipe::SignalPipe() : previous_(std::make_unique<Previous>()) {
  activeWake = &wake_;
  ::SetConsoleCtrlHandler(&handleControl, TRUE);
}

SignalPipe::~SignalPipe() {
  ::SetConsoleCtrlHandler(&handleControl, FALSE);
  activeWake = nullptr;
}

int SignalPipe::received() const {
  return receivedSignal.load();
}

// A console process is not stopped and continued as a POSIX job is.
bool SignalPipe::takeContinued() {
  return false;
}

}  // namespace mrv::host
