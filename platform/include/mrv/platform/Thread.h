// Threads that can be joined with a time-out.
#pragma once

#include <cstdint>
#include <memory>

namespace mrv::platform {

class Thread {
 public:
  using Procedure = int32_t (*)(void* argument);

  // Starts procedure(argument). Returns null (and a non-zero *error when given) when the
  // thread cannot be created.
  static std::unique_ptr<Thread> start(Procedure procedure, void* argument,
                                       int32_t* error = nullptr);

  // Waits up to `milliseconds` (kWaitForever: no limit) for the procedure to return.
  // 0 when it has returned, kWaitTimedOut otherwise.
  int32_t join(uint32_t milliseconds);
  bool finished() const;
  // The procedure's result; meaningful once finished.
  int32_t result() const;
  // A 32-bit id of the thread, as dep_osGetCurrentThreadId reports it on that thread; known
  // from the moment start() returns.
  uint32_t id() const;

  // Destroying a Thread whose procedure still runs detaches it; the procedure runs to its end.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  struct State;

 private:
  explicit Thread(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// The calling thread's 32-bit id and the process id.
uint32_t currentThreadId();
uint32_t currentProcessId();
// Milliseconds since an arbitrary start (boot on POSIX), wrapping at 2^32.
uint32_t tickCount();

}  // namespace mrv::platform
