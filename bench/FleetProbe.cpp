/*
 * Fills a server with long-polling clients and measures it while they wait and as it answers them.
 * run reads the server's resident size, starts the fleet and lets awaitHeld pump until the held
 * count is full or stops growing. The admin samples follow, and then the fan-outs, but only when
 * the whole fleet is held. Clients move bytes only inside pump, so the waits here run in short
 * pumping turns on the calling thread.
 */
#include "FleetProbe.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "ProbeSteps.h"
#include "ProcessUsage.h"
#include "Samples.h"

namespace mrv::bench {
namespace {

constexpr int kPumpMs = 20;
constexpr auto kHoldLimit = std::chrono::seconds(30);
// The held count has not grown for this long: the server takes no more.
constexpr auto kStalled = std::chrono::seconds(3);
constexpr auto kAskEvery = std::chrono::milliseconds(200);
constexpr auto kFanOutLimit = std::chrono::seconds(10);
constexpr int kAdminSamples = 10;

// Each connection takes a descriptor. Raising the soft limit to the hard one needs no privilege,
// and if it fails the probe goes on with the limit it has.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Pumps the fleet for `duration`.
void pumpFor(FleetClients& clients, std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end && clients.pump(kPumpMs)) {
  }
}

}  // namespace

// Asks for the count between pumping turns. An unanswered question gives -1, which is not above
// the starting value of `most`, so a server that stays silent leaves `grew` at the start and ends
// the wait after about three seconds with -1.
int64_t FleetProbe::awaitHeld(FleetClients& clients, FleetServer& server, int size) {
  const auto start = std::chrono::steady_clock::now();
  auto grew = start;
  int64_t most = -1;
  while (std::chrono::steady_clock::now() - start < kHoldLimit) {
    pumpFor(clients, kAskEvery);
    const int64_t held = server.held();
    if (held > most) {
      most = held;
      grew = std::chrono::steady_clock::now();
    }
    if (held >= size || std::chrono::steady_clock::now() - grew > kStalled) break;
  }
  return most;
}

void FleetProbe::measureAdmin(FleetServer& server, ProbeValues& values) {
  std::vector<double> times;
  int failed = 0;
  // A second unanswered request ends the sampling, because each one may use up the whole time
  // limit.
  for (int sample = 0; sample < kAdminSamples && failed < 2; ++sample) {
    const int64_t start = ProcessUsage::monotonicNs();
    failed += server.held() < 0 ? 1 : 0;
    // A request that got no answer counts with the time it took to give up.
    times.push_back(ProbeSteps::milliseconds(start, ProcessUsage::monotonicNs()));
  }
  ProbeSteps::reportTimes("admin", times, values);
  values.set("admin_unanswered", failed);
}

// Counts answers from `before`: with 400 so far and a fleet of 100, the round is complete at 500.
double FleetProbe::fanOut(FleetClients& clients, FleetServer& server,
                          const ProbeSettings& settings) {
  const int64_t before = clients.answers();
  clients.holdBack(true);
  const int64_t start = ProcessUsage::monotonicNs();
  bool published = false;
  // Publishing waits for the server, which is busy answering the fleet, so it runs beside the loop
  // that reads those answers.
  std::thread publisher([&] { published = server.publish(settings.pulseBytes); });
  const auto end = std::chrono::steady_clock::now() + kFanOutLimit;
  while (clients.answers() - before < settings.fleetSize &&
         std::chrono::steady_clock::now() < end && clients.pump(kPumpMs)) {
  }
  // `published` is written by the other thread and may be read only after this join.
  publisher.join();
  clients.holdBack(false);
  clients.renew();
  if (!published || clients.answers() - before < settings.fleetSize) return -1;
  // The end is the arrival of the last answer, so the rest of a pumping turn is not counted.
  return ProbeSteps::milliseconds(start, clients.lastAnswerNs());
}

// A server that holds fewer than the fleet is a finding, not a failure of the probe: `error` is
// never set.
bool FleetProbe::run(const ProbeSettings& settings, ProbeValues& values, std::string&) {
  raiseDescriptorLimit();
  FleetServer server(settings.port, settings.controlPort, settings.serverPid);
  // Taken before any client connects, as the base for the growth per client.
  const int64_t residentBefore = server.residentKiB();
  FleetClients clients(settings.port, settings.fleetSize);
  const int64_t held = awaitHeld(clients, server, settings.fleetSize);
  const int64_t residentHeld = server.residentKiB();
  values.set("clients", settings.fleetSize);
  values.set("held", held >= 0 ? static_cast<double>(held) : std::nan(""));
  values.set("connected", clients.connected());
  values.set("threads", static_cast<double>(server.threads()));
  values.set("resident_before_kib", static_cast<double>(residentBefore));
  values.set("resident_held_kib", static_cast<double>(residentHeld));
  // A growth from 10000 to 26000 KiB with 1000 held gives 16 KiB; with none held there is nothing
  // to divide by.
  values.set("kib_per_client", held > 0 ? static_cast<double>(residentHeld - residentBefore) /
                                              static_cast<double>(held)
                                        : std::nan(""));
  measureAdmin(server, values);
  if (held < settings.fleetSize) {
    values.set("fanout_reached", 0.0);
    return true;
  }
  std::vector<double> times;
  for (int round = 0; round < settings.samples; ++round) {
    const double time = fanOut(clients, server, settings);
    // The renewed requests must all be held again before the next pulse; a round after which they
    // are not is dropped along with its time.
    if (time < 0 || awaitHeld(clients, server, settings.fleetSize) < settings.fleetSize) break;
    times.push_back(time);
  }
  values.set("fanout_reached", times.size() == static_cast<size_t>(settings.samples) ? 1.0 : 0.0);
  if (!times.empty()) ProbeSteps::reportTimes("fanout", times, values);
  return true;
}

}  // namespace mrv::bench
