#include <errno.h>
#include <process.h>
#include <windows.h>

#include <atomic>
#include <new>

#include "mrv/platform/Env.h"
#include "mrv/platform/Sync.h"
#include "mrv/platform/Thread.h"

namespace mrv::platform {

// Shared by the Thread object and the thread itself, so that either may go first. `handle` and
// `id` are set before start() returns and never change; the thread writes only `result`.
struct Thread::State {
  Procedure procedure = nullptr;
  void* argument = nullptr;
  std::atomic<int32_t> result{0};
  HANDLE handle = nullptr;
  uint32_t id = 0;
};

namespace {

// Runs on the new thread; owns one reference to the state.
unsigned __stdcall runProcedure(void* argument) {
  auto* state = static_cast<std::shared_ptr<Thread::State>*>(argument);
  (*state)->result = (*state)->procedure((*state)->argument);
  delete state;
  return 0;
}

int32_t threadCreationError(int error) {
  return error == EAGAIN || error == ENOMEM ? kPlatformOutOfMemory : kPlatformGeneralFailure;
}

}  // namespace

std::unique_ptr<Thread> Thread::start(Procedure procedure, void* argument, int32_t* error) {
  if (error) *error = kPlatformOk;
  if (!procedure) {
    if (error) *error = kPlatformInvalidParameter;
    return nullptr;
  }
  try {
    auto state = std::make_shared<State>();
    state->procedure = procedure;
    state->argument = argument;
    std::unique_ptr<Thread> thread(new Thread(state));
    auto* running = new std::shared_ptr<State>(state);
    unsigned id = 0;
    // _beginthreadex rather than CreateThread: the C runtime sets up its per-thread state.
    const uintptr_t handle = ::_beginthreadex(nullptr, 0, runProcedure, running, 0, &id);
    if (handle == 0) {
      const int cause = errno;
      delete running;
      if (error) *error = threadCreationError(cause);
      return nullptr;
    }
    state->handle = reinterpret_cast<HANDLE>(handle);
    state->id = id;
    return thread;
  } catch (const std::bad_alloc&) {
    if (error) *error = kPlatformOutOfMemory;
  }
  return nullptr;
}

Thread::Thread(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Closing the handle detaches the thread: it runs on and frees the state when it ends.
Thread::~Thread() {
  if (state_->handle) ::CloseHandle(state_->handle);
}

int32_t Thread::join(uint32_t milliseconds) {
  // kWaitForever is INFINITE. The handle is signalled once the thread has ended completely.
  return ::WaitForSingleObject(state_->handle, milliseconds) == WAIT_OBJECT_0 ? 0 : kWaitTimedOut;
}

bool Thread::finished() const {
  return ::WaitForSingleObject(state_->handle, 0) == WAIT_OBJECT_0;
}

int32_t Thread::result() const {
  return state_->result;
}

uint32_t Thread::id() const {
  return state_->id;
}

uint32_t currentThreadId() {
  return ::GetCurrentThreadId();
}

uint32_t currentProcessId() {
  return ::GetCurrentProcessId();
}

uint32_t tickCount() {
  return ::GetTickCount();
}

}  // namespace mrv::platform
