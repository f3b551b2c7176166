// Probe "capture": the library makes a few exchanges with a server that answers at once; the
// server's last complete request (ServerControl::lastRequest) is written to the request file,
// which the baselines and the peers replay. Reports its method and sizes.
#pragma once

#include <string>

#include "ProbeSettings.h"
#include "ProbeValues.h"

namespace mrv::bench {

class CaptureProbe {
 public:
  static bool run(const ProbeSettings& settings, ProbeValues& values, std::string& error);
};

}  // namespace mrv::bench
