// Controls dep_osGetTickCount for the whole test process: the executable defines that function
// itself, and as its own exports come first in the dynamic lookup, the library calls it too.
// Until set() it forwards to the stand-in's tick count. Thread-safe.
#pragma once

#include <cstdint>

namespace mrv::test {

class FakeTickCount {
 public:
  // Every call returns `tick` from now on.
  static void set(uint32_t tick);
  static void advance(uint32_t milliseconds);
  static uint32_t now();
};

}  // namespace mrv::test
