// Probe "leak", meant for the AddressSanitizer build: pulses published before the session starts,
// `lastMark` exchanges against a server that answers at once (the pulses among them), a stop, and
// DeinitializeStrUpdate when the probe ends. LeakSanitizer then checks the process at exit
// (ASAN_OPTIONS=detect_leaks=1); the driver reads its verdict.
#pragma once

#include <string>

#include "ProbeSettings.h"
#include "ProbeValues.h"

namespace mrv::bench {

class LeakProbe {
 public:
  static bool run(const ProbeSettings& settings, ProbeValues& values, std::string& error);
};

}  // namespace mrv::bench
