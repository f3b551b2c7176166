/*
 * Replaces dep_osGetTickCount for the process with a value that tests can fix, and passes calls on
 * to the replaced function until one does.
 */
#include "FakeTickCount.h"

#include <atomic>

#include "doubles/ReplacedDefinition.h"
#include "host/mrvCmnBS.h"

namespace mrv::test {
namespace {

std::atomic<bool> gFixed{false};
std::atomic<uint32_t> gTick{0};

using TickFunction = uint32_t (*)();

TickFunction realTickFunction() {
  static const TickFunction real =
      replacedDefinition("mrvCmnBS.dll", "dep_osGetTickCount", &::dep_osGetTickCount);
  return real;
}

uint32_t realTickCount() {
  const TickFunction real = realTickFunction();
  return real ? real() : 0;
}

#if defined(_WIN32)
// The other modules' imports are patched before main, as symbol binding does on ELF.
[[maybe_unused]] const bool redirectedAtStart = (realTickFunction(), true);
#endif

}  // namespace

void FakeTickCount::set(uint32_t tick) {
  // The tick is stored before the flag, so a reader that finds gFixed set never gets the initial 0
  // by mistake.
  gTick = tick;
  gFixed = true;
}

// Starts from the real count while nothing is fixed, and wraps modulo 2^32.
void FakeTickCount::advance(uint32_t milliseconds) {
  set(now() + milliseconds);
}

uint32_t FakeTickCount::now() {
  return gFixed ? gTick.load() : realTickCount();
}

}  // namespace mrv::test

extern "C" MRV_RUNTIME_API uint32_t dep_osGetTickCount(void) {
  return mrv::test::FakeTickCount::now();
}
