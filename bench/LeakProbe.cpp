/*
 * Drives a library session through a fixed number of exchanges and a regular stop, so that a leak
 * checker has something to judge at exit. The session is destroyed when run() returns, which
 * deinitialises the library before the process ends.
 */
#include "LeakProbe.h"

#include "AdminClient.h"
#include "EngineTap.h"
#include "LibrarySession.h"
#include "ProbeSteps.h"

namespace mrv::bench {
namespace {

constexpr int kPulses = 3;
constexpr auto kRunLimit = std::chrono::minutes(10);

}  // namespace

bool LeakProbe::run(const ProbeSettings& settings, ProbeValues& values, std::string& error) {
  {
    AdminClient admin(settings.port);
    // Published before the session exists, so the pulses are already at the server when the
    // library first asks.
    for (int pulse = 0; pulse < kPulses; ++pulse) {
      if (!admin.publish("leak probe pulse " + std::to_string(pulse))) {
        error = "the server refused to publish";
        return false;
      }
    }
  }
  LibrarySession session(settings);
  EngineTap& tap = EngineTap::instance();
  // Armed before the start, or early exchanges could go uncounted. The only mark has index 0,
  // which wait() below asks for.
  tap.exchanges().arm({settings.lastMark});
  if (!ProbeSteps::openAndStart(session, settings.port, error)) return false;
  UsageSample reached;
  if (!tap.exchanges().wait(0, kRunLimit, reached)) {
    error = "the library did not reach " + std::to_string(settings.lastMark) + " exchanges";
    return false;
  }
  if (!ProbeSteps::finish(session, error)) return false;
  // Read after the stop; exchanges go on between the mark and the stop, so the total can exceed
  // lastMark.
  values.set("exchanges", static_cast<double>(tap.exchanges().total()));
  values.set("pulses_stored", static_cast<double>(tap.pulsesStored().size()));
  return true;
}

}  // namespace mrv::bench
