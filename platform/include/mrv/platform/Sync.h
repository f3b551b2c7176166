// Critical sections and events. Both are safe to use from any thread; neither is copyable.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace mrv::platform {

// Result of Event::wait when the time ran out (the Windows WAIT_TIMEOUT error code).
constexpr int32_t kWaitTimedOut = 1460;
// A wait of this many milliseconds never times out.
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// A recursive lock: the owning thread may enter it again and must leave it as often.
class CriticalSection {
 public:
#ifdef _WIN32
  CriticalSection();
  ~CriticalSection();
#else
  CriticalSection() = default;
#endif
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void enter();
  // Enters without waiting; false when another thread owns the lock.
  bool tryEnter();
  void leave();

 private:
#ifdef _WIN32
  // A CRITICAL_SECTION, held as bytes so that users of this header need no <windows.h>.
  alignas(void*) unsigned char section_[sizeof(void*) == 8 ? 40 : 24];
#else
  std::recursive_mutex mutex_;
#endif
};

// Scoped ownership of a CriticalSection.
class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CriticalSection& section) : section_(section) { section_.enter(); }
  ~CriticalSectionLock() { section_.leave(); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CriticalSection& section_;
};

// An auto-reset event.
// - release(): signals; one wait in progress, or else the next wait, consumes the signal.
// - pulse(): wakes every wait in progress; leaves nothing signalled for later waits.
// - wait(ms): 0 when woken, kWaitTimedOut when the time ran out; kWaitForever never times out.
class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void release();
  void pulse();
  int32_t wait(uint32_t milliseconds);

 private:
#ifdef _WIN32
  // An SRWLOCK and a CONDITION_VARIABLE: one pointer each, all zero when unused.
  void* lock_ = nullptr;
  void* changed_ = nullptr;
#else
  std::mutex mutex_;
  std::condition_variable changed_;
#endif
  bool signalled_ = false;
  uint64_t pulseGeneration_ = 0;
};

}  // namespace mrv::platform
