// Controls dep_timeGetSystemTime for the whole test process: the executable defines that
// function itself, and as its own exports come first in the dynamic lookup, the library and
// the stand-ins call it too. Without a setting it forwards to the stand-in's clock.
#pragma once

#include <cstdint>

namespace mrv::test {

class FakeClock {
 public:
  // The clock as it is while the object lives; the real clock again afterwards.
  static FakeClock fixedAt(uint64_t fileTime);
  static FakeClock failing();
  ~FakeClock();
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  // The stand-in's own clock, whatever is set.
  static int32_t readRealClock(uint64_t* now);

 private:
  FakeClock(bool fails, uint64_t fileTime);
};

}  // namespace mrv::test
