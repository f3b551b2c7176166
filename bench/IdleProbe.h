// Probe "idle": the server holds the library's long-poll; after a second to settle, the process's
// CPU time (getrusage) is read, the probe sleeps `idleSeconds`, and reads it again. The server's
// request counter tells whether the window held exchanges other than the one long-poll.
#pragma once

#include <string>

#include "ProbeSettings.h"
#include "ProbeValues.h"

namespace mrv::bench {

class IdleProbe {
 public:
  static bool run(const ProbeSettings& settings, ProbeValues& values, std::string& error);
};

}  // namespace mrv::bench
