#include <windows.h>

#include <chrono>

#include "Win32SlimLock.h"
#include "mrv/platform/Sync.h"

namespace mrv::platform {

namespace {

static_assert(sizeof(CRITICAL_SECTION) == (sizeof(void*) == 8 ? 40 : 24),
              "the storage in Sync.h must hold a CRITICAL_SECTION");
static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*),
              "Event keeps its lock and condition variable in one pointer each");

CRITICAL_SECTION* asSection(unsigned char* storage) {
  return reinterpret_cast<CRITICAL_SECTION*>(storage);
}

}  // namespace

// Cannot fail since Windows Vista: the event behind a contended section is made on demand.
CriticalSection::CriticalSection() {
  ::InitializeCriticalSection(asSection(section_));
}

CriticalSection::~CriticalSection() {
  ::DeleteCriticalSection(asSection(section_));
}

void CriticalSection::enter() {
  ::EnterCriticalSection(asSection(section_));
}

bool CriticalSection::tryEnter() {
  return ::TryEnterCriticalSection(asSection(section_)) != FALSE;
}

void CriticalSection::leave() {
  ::LeaveCriticalSection(asSection(section_));
}

// A kernel auto-reset event cannot wake every wait at once (PulseEvent wakes one, and may miss
// it): the state is kept here, under a slim lock, and waits sleep on a condition variable.
namespace {

// The event's lock, held exclusively.
class EventLock : public win32::Win32SlimLock {
 public:
  explicit EventLock(void** lock) : Win32SlimLock(reinterpret_cast<SRWLOCK*>(lock), kExclusive) {}
};

CONDITION_VARIABLE* asCondition(void** changed) {
  return reinterpret_cast<CONDITION_VARIABLE*>(changed);
}

// Whole milliseconds left until `deadline`, rounded up so that a wait never ends early.
DWORD millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= left.zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
}

}  // namespace

void Event::release() {
  {
    EventLock lock(&lock_);
    signalled_ = true;
  }
  ::WakeConditionVariable(asCondition(&changed_));
}

void Event::pulse() {
  {
    EventLock lock(&lock_);
    // A release nobody has waited for yet is dropped too: the event ends up not signalled.
    signalled_ = false;
    ++pulseGeneration_;
  }
  ::WakeAllConditionVariable(asCondition(&changed_));
}

int32_t Event::wait(uint32_t milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  EventLock lock(&lock_);
  const uint64_t generation = pulseGeneration_;
  while (!signalled_ && pulseGeneration_ == generation) {
    const DWORD left = milliseconds == kWaitForever ? INFINITE : millisecondsUntil(deadline);
    if (left == 0) return kWaitTimedOut;
    // Wakes may be spurious and a time-out may come a little early: the loop decides.
    ::SleepConditionVariableSRW(asCondition(&changed_), lock.get(), left, 0);
  }
  // A pulse leaves nothing behind; a release is consumed by the wait it ends.
  if (pulseGeneration_ == generation) signalled_ = false;
  return 0;
}

}  // namespace mrv::platform
