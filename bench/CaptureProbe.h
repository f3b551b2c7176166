// Probe "capture": the library talks to the server through a CaptureRelay for a few exchanges
// (the server answers at once); the last request that got its answer is written, byte for byte,
// to the request file, for the baseline to replay. Reports its size, its target's size and the
// size of the answer.
#pragma once

#include <string>

#include "ProbeSettings.h"
#include "ProbeValues.h"

namespace mrv::bench {

class CaptureProbe {
 public:
  static bool run(const ProbeSettings& settings, ProbeValues& values, std::string& error);

 private:
  static bool keepLast(const std::string& toServer, const std::string& toClient,
                       const std::string& file, ProbeValues& values, std::string& error);
};

}  // namespace mrv::bench
