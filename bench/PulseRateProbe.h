// Probe "pulse-rate": the library's session against a server that answers every request at
// once with a pulse, its product folders below the work folder (on disk or on tmpfs, as the
// driver chose). After a few pulses, for `windowMs`: pulses the engine stored a second, and
// the durable-write calls (fsync and the like) and renames of the whole process per pulse
// (SyncCounters), and CPU time per pulse.
#pragma once

#include <string>

#include "ProbeSettings.h"
#include "ProbeValues.h"

namespace mrv::bench {

class PulseRateProbe {
 public:
  static bool run(const ProbeSettings& settings, ProbeValues& values, std::string& error);
};

}  // namespace mrv::bench
