/*
 * Puts the test executable's own dep_timeGetSystemTime in front of the real one and lets a
 * FakeClock object choose its answer: a fixed time, an error, or the real clock. The choice sits
 * in two process-wide atomics, so calls from other threads see it as well. The destructor always
 * goes back to the real clock, not to an earlier setting, so two objects must not overlap.
 */
#include "FakeClock.h"

#include <atomic>

#include "doubles/ReplacedDefinition.h"
#include "host/mrvCmnBS.h"

namespace mrv::test {
namespace {

enum ClockMode : int { kReal, kFixed, kFailing };

std::atomic<int> gMode{kReal};
std::atomic<uint64_t> gFixedTime{0};

using ClockFunction = int32_t (*)(uint64_t*);

ClockFunction realClock() {
  static const ClockFunction real =
      replacedDefinition("mrvCmnBS.dll", "dep_timeGetSystemTime", &::dep_timeGetSystemTime);
  return real;
}

#if defined(_WIN32)
// The other modules' imports are patched before main, as symbol binding does on ELF.
[[maybe_unused]] const bool redirectedAtStart = (realClock(), true);
#endif

}  // namespace

FakeClock::FakeClock(bool fails, uint64_t fileTime) {
  // The time is stored before the mode, so a thread that reads kFixed also finds the new time.
  gFixedTime = fileTime;
  gMode = fails ? kFailing : kFixed;
}

FakeClock::~FakeClock() {
  gMode = kReal;
}

FakeClock FakeClock::fixedAt(uint64_t fileTime) {
  // Returned as a prvalue, so no copy is made and the destructor that resets the mode runs once,
  // in the caller's scope.
  return FakeClock(false, fileTime);
}

FakeClock FakeClock::failing() {
  return FakeClock(true, 0);
}

int32_t FakeClock::readRealClock(uint64_t* now) {
  const ClockFunction real = realClock();
  return real ? real(now) : MRV_RUNTIME_INVALID_HANDLE;
}

}  // namespace mrv::test

extern "C" MRV_RUNTIME_API int32_t dep_timeGetSystemTime(uint64_t* now) {
  using namespace mrv::test;
  switch (gMode.load()) {
    case kFixed:
      *now = gFixedTime.load();
      return MRV_RUNTIME_OK;
    case kFailing:
      return MRV_RUNTIME_INVALID_PARAMETER;
    default:
      return FakeClock::readRealClock(now);
  }
}
