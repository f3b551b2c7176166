// Probe "fsync-loop", the peer of "pulse-rate": the least a durable store of pulses does, in
// the same folder. For each pulse a new file of `pulseBytes` bytes is created, written,
// fsync'ed and closed. Pulses a second over `windowMs`, after a few to warm up, and the
// durable-write calls per pulse (as SyncCounters counts them, so both probes count alike).
#pragma once

#include <string>

#include "ProbeSettings.h"
#include "ProbeValues.h"

namespace mrv::bench {

class FsyncLoopProbe {
 public:
  static bool run(const ProbeSettings& settings, ProbeValues& values, std::string& error);

 private:
  static bool writeOne(const std::string& folder, uint64_t number, const std::string& bytes);
};

}  // namespace mrv::bench
