#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "mrv/platform/Sync.h"
#include "mrv/platform/Thread.h"

namespace mrv::platform {

struct Thread::State {
  Procedure procedure = nullptr;
  void* argument = nullptr;
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  int32_t result = 0;
  uint32_t id = 0;
  std::thread thread;
};

namespace {

void runProcedure(std::shared_ptr<Thread::State> state) {
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->id = currentThreadId();
  }
  const int32_t result = state->procedure(state->argument);
  std::lock_guard<std::mutex> lock(state->mutex);
  state->result = result;
  state->finished = true;
  state->done.notify_all();
}

}  // namespace

std::unique_ptr<Thread> Thread::start(Procedure procedure, void* argument, int32_t* error) {
  if (error) *error = 0;
  if (!procedure) {
    if (error) *error = 87;
    return nullptr;
  }
  auto state = std::shared_ptr<State>(new (std::nothrow) State);
  if (!state) {
    if (error) *error = 8;
    return nullptr;
  }
  state->procedure = procedure;
  state->argument = argument;
  try {
    state->thread = std::thread(runProcedure, state);
  } catch (const std::system_error& e) {
    if (error) *error = e.code().value() ? e.code().value() : 31;
    return nullptr;
  }
  return std::unique_ptr<Thread>(new (std::nothrow) Thread(std::move(state)));
}

Thread::Thread(std::shared_ptr<State> state) : state_(std::move(state)) {}

Thread::~Thread() {
  if (!state_->thread.joinable()) return;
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
      state_->done.wait(lock, ended);
    } else if (!state_->done.wait_for(lock, std::chrono::milliseconds(milliseconds), ended)) {
      return kWaitTimedOut;
    }
  }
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

uint32_t currentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

uint32_t currentProcessId() { return static_cast<uint32_t>(::getpid()); }

uint32_t tickCount() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + now.tv_nsec / 1000000u;
  return static_cast<uint32_t>(ms);
}

}  // namespace mrv::platform
