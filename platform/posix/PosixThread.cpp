#include <errno.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "mrv/platform/Env.h"
#include "mrv/platform/Sync.h"
#include "mrv/platform/Thread.h"

namespace mrv::platform {

// Shared by the Thread object and the thread itself, so that either may go first.
struct Thread::State {
  Procedure procedure = nullptr;
  void* argument = nullptr;
  // Guards started, finished, result and id.
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool finished = false;
  int32_t result = 0;
  uint32_t id = 0;
  // Guards thread: join, detach and the destructor may race on different threads.
  std::mutex joinMutex;
  std::thread thread;
};

namespace {

void runProcedure(std::shared_ptr<Thread::State> state) {
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->id = currentThreadId();
    state->started = true;
  }
  state->changed.notify_all();
  const int32_t result = state->procedure(state->argument);
  std::lock_guard<std::mutex> lock(state->mutex);
  state->result = result;
  state->finished = true;
  state->changed.notify_all();
}

int32_t threadCreationError(const std::system_error& failure) {
  const int error = failure.code().value();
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
    state->thread = std::thread(runProcedure, state);
    // id() is the new thread's from the start; only the thread itself can learn it.
    std::unique_lock<std::mutex> lock(state->mutex);
    state->changed.wait(lock, [&] { return state->started; });
    return thread;
  } catch (const std::system_error& failure) {
    if (error) *error = threadCreationError(failure);
  } catch (const std::bad_alloc&) {
    if (error) *error = kPlatformOutOfMemory;
  }
  return nullptr;
}

Thread::Thread(std::shared_ptr<State> state) : state_(std::move(state)) {}

Thread::~Thread() {
  std::lock_guard<std::mutex> lock(state_->joinMutex);
  if (!state_->thread.joinable()) return;
  // A finished procedure leaves only the thread's last steps: joining is quick.
  if (finished()) {
    state_->thread.join();
  } else {
    state_->thread.detach();
  }
}

int32_t Thread::join(uint32_t milliseconds) {
  {
    std::unique_lock<std::mutex> lock(state_->mutex);
    auto ended = [&] { return state_->finished; };
    if (milliseconds == kWaitForever) {
      state_->changed.wait(lock, ended);
    } else if (!state_->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ended)) {
      return kWaitTimedOut;
    }
  }
  std::lock_guard<std::mutex> lock(state_->joinMutex);
  if (state_->thread.joinable()) state_->thread.join();
  return 0;
}

bool Thread::finished() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->finished;
}

int32_t Thread::result() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->result;
}

uint32_t Thread::id() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->id;
}

uint32_t currentThreadId() {
  // Asked on every lock call: one system call per thread is enough.
  thread_local const uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
  return id;
}

uint32_t currentProcessId() {
  return static_cast<uint32_t>(::getpid());
}

uint32_t tickCount() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + now.tv_nsec / 1000000u;
  return static_cast<uint32_t>(ms);
}

}  // namespace mrv::platform
