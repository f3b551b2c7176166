/*
 * Measures what a waiting library costs the process: a session is started, its long-poll is held
 * by the server, and usage is sampled before and after a sleep. The server's request counts are
 * read around the same window. The session lives until run() returns, so its shutdown falls
 * outside the samples.
 */
#include "IdleProbe.h"

#include <thread>

#include "LibrarySession.h"
#include "ProbeSteps.h"
#include "ProcessUsage.h"

namespace mrv::bench {
namespace {

constexpr auto kSettle = std::chrono::seconds(1);

}  // namespace

bool IdleProbe::run(const ProbeSettings& settings, ProbeValues& values, std::string& error) {
  LibrarySession session(settings);
  if (!ProbeSteps::openAndStart(session, settings.port, error)) return false;
  AdminClient admin(settings.port);
  if (!ProbeSteps::awaitHeld(admin, 1, 1, error)) return false;
  std::this_thread::sleep_for(kSettle);
  ServerCounts before;
  ServerCounts after;
  admin.status(before);
  // Both status calls lie outside the two samples, because the admin client runs in this process
  // and its CPU time would count as the library's.
  const UsageSample first = ProcessUsage::sample();
  std::this_thread::sleep_for(std::chrono::seconds(settings.idleSeconds));
  const UsageSample last = ProcessUsage::sample();
  admin.status(after);
  // The wall time is measured because a sleep may overrun. Samples are in nanoseconds: 2,500,000
  // of CPU time become an idle_cpu_ms of 2.5.
  values.set("idle_seconds", static_cast<double>(last.wallNs - first.wallNs) / 1e9);
  values.set("idle_cpu_ms", static_cast<double>(last.cpuNs - first.cpuNs) / 1e6);
  values.set("idle_user_ms", static_cast<double>(last.userNs - first.userNs) / 1e6);
  values.set("idle_system_ms", static_cast<double>(last.systemNs - first.systemNs) / 1e6);
  values.set("requests_during", static_cast<double>(after.requests - before.requests));
  values.set("held_after", static_cast<double>(after.held));
  return true;
}

}  // namespace mrv::bench
