#include "FakeTickCount.h"

#include <dlfcn.h>

#include <atomic>

#include "host/mrvCmnBS.h"

namespace mrv::test {
namespace {

std::atomic<bool> gFixed{false};
std::atomic<uint32_t> gTick{0};

uint32_t realTickCount() {
  using TickFunction = uint32_t (*)();
  static const TickFunction real =
      reinterpret_cast<TickFunction>(::dlsym(RTLD_NEXT, "dep_osGetTickCount"));
  return real ? real() : 0;
}

}  // namespace

void FakeTickCount::set(uint32_t tick) {
  gTick = tick;
  gFixed = true;
}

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
