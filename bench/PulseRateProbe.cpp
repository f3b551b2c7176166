/*
 * Runs the session freely and compares two samples, one after the warm-up and one after the
 * window. take() joins the engine tap's last store with the process's usage, and run() divides the
 * differences by the pulses between them. The session is ended only after the second sample.
 */
#include "PulseRateProbe.h"

#include <thread>

#include "EngineTap.h"
#include "LibrarySession.h"
#include "ProbeSteps.h"
#include "ProcessUsage.h"
#include "SyncCounters.h"

namespace mrv::bench {
namespace {

// Pulses before the window: the session has settled into its steady steps.
constexpr size_t kWarmPulses = 10;
constexpr auto kWarmLimit = std::chrono::seconds(60);

struct RateSample {
  UsageSample usage;
  size_t pulses = 0;
  SyncCounts calls;
};

RateSample take() {
  RateSample sample;
  // Pulse count and call counts come from a single mark, so they belong to the same store; asking
  // for them separately could let a pulse slip in between.
  const EngineTap::StoredMark mark = EngineTap::instance().lastStored();
  sample.calls = mark.calls;
  sample.pulses = mark.pulses;
  sample.usage = ProcessUsage::sample();
  return sample;
}

}  // namespace

bool PulseRateProbe::run(const ProbeSettings& settings, ProbeValues& values, std::string& error) {
  LibrarySession session(settings);
  if (!ProbeSteps::openAndStart(session, settings.port, error)) return false;
  int64_t ns = 0;
  // wait() counts from 0, so the tenth pulse has index 9.
  if (!EngineTap::instance().pulsesStored().wait(kWarmPulses - 1, kWarmLimit, ns)) {
    error = "the engine did not store " + std::to_string(kWarmPulses) + " pulses";
    return false;
  }
  const RateSample first = take();
  std::this_thread::sleep_for(std::chrono::milliseconds(settings.windowMs));
  // A window on a slow disk may see no store: it then ends with the next one, so every figure
  // is per whole pulse.
  if (EngineTap::instance().lastStored().pulses == first.pulses &&
      !EngineTap::instance().pulsesStored().wait(first.pulses, kWarmLimit, ns)) {
    error = "the engine stored no pulse within the window";
    return false;
  }
  const RateSample last = take();
  // After the second sample, so the work of ending the session is in no figure; a failed end
  // leaves `values` unset.
  if (!ProbeSteps::finish(session, error)) return false;
  const double pulses = static_cast<double>(last.pulses - first.pulses);
  // The measured span, not windowMs, since the sleep can overrun and the wait can lengthen it.
  // From 12 to 2012 pulses in 2 s gives 1000 pulses per second; 300000000 ns of CPU over them
  // gives 150 us each.
  const double seconds = static_cast<double>(last.usage.wallNs - first.usage.wallNs) / 1e9;
  values.set("pulses", pulses);
  values.set("seconds", seconds);
  values.set("pulses_per_second", pulses / seconds);
  values.set("syncs_per_pulse", static_cast<double>(last.calls.syncs - first.calls.syncs) / pulses);
  values.set("renames_per_pulse",
             static_cast<double>(last.calls.renames - first.calls.renames) / pulses);
  values.set("cpu_us_per_pulse",
             static_cast<double>(last.usage.cpuNs - first.usage.cpuNs) / 1e3 / pulses);
  return true;
}

}  // namespace mrv::bench
