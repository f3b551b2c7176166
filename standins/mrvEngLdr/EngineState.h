// The counters the stand-in engine keeps in "<data>/engine/state.txt": one "key=value" line per
// field (version, firstPulseCount, secondPulseCount, lastPulseTime), decimal, '#' lines are
// comments. A plain value type; no locking of its own.
#pragma once

#include <cstdint>
#include <string>

namespace mrv::standin {

struct EngineState {
  uint32_t version = 1;  // never 0: 0 is what avldrGetHandleVersion reports for a bad handle
  uint32_t firstPulseCount = 0;   // pulses accepted by this engine
  uint32_t secondPulseCount = 0;  // base definitions; only ever set by editing the file
  int64_t lastPulseTime = 0;      // seconds since 1970 UTC; 0 before the first pulse

  // False when the text misses a field, a value is not a decimal in range, or version is 0;
  // *state is left unchanged then.
  static bool parse(const std::string& text, EngineState* state);
  std::string format() const;
};

}  // namespace mrv::standin
