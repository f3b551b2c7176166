/*
 * Measures the reference server and then the bench's own server under the same fleet, and turns
 * the two sets of values into rows. For each size, run starts one server, lets runFleet launch the
 * probe against it, and stops it before the other one starts, so the two do not compete for the
 * machine. Raw values go into the report's details as soon as a side is done. The judged rows need
 * both sides and take their verdict from the reference server alone.
 */
#include "FleetSection.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <iostream>

#include "ServerProcess.h"

namespace mrv::bench {
namespace {

constexpr int kFleetPulseBytes = 256;

// Raises the server's descriptor limit as far as it may go, for that process only.
void raiseDescriptorLimit(int pid) {
  // Passing no new limit makes prlimit only read the current one; the second call writes it back
  // with the soft limit raised to the hard one.
  rlimit limit{};
  if (prlimit(pid, RLIMIT_NOFILE, nullptr, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    prlimit(pid, RLIMIT_NOFILE, &limit, nullptr);
  }
}

}  // namespace

void FleetSection::run() {
  for (const int size : context_.options.fleetSizes) {
    if (size <= 0) continue;
    ProbeValues reference, peer;
    const bool measured = measureReference(size, reference);
    // The bench server's probe stands first in the condition so that it runs, and leaves its
    // details, even when the reference server could not be measured.
    if (measureBenchServer(size, peer) && measured) report(size, reference, peer);
  }
}

// A `controlPort` of 0 tells the probe to use the admin interface on `port`. `values` is written
// only on success; a failure goes into the report here, so callers need not add one.
bool FleetSection::runFleet(int size, int port, int controlPort, int pid, ProbeValues& values) {
  ProbeSettings settings = context_.settingsFor("fleet", port, controlPort);
  settings.fleetSize = size;
  settings.serverPid = pid;
  settings.samples = context_.options.fanOuts;
  settings.pulseBytes = kFleetPulseBytes;
  ProbeOutcome outcome;
  std::string error;
  std::cerr << "mrv-bench: probe fleet of " << size << (controlPort ? " (bench server)\n" : "\n");
  if (context_.runner.run(context_.self, settings, {}, outcome, error)) {
    values = outcome.values;
    return true;
  }
  context_.report.addFailure("fleet", error);
  return false;
}

bool FleetSection::measureReference(int size, ProbeValues& values) {
  ServerProcess server;
  std::string error;
  const std::string tag = "fleet-" + std::to_string(size);
  if (!server.start(context_.options.serverPath, {}, context_.errorFile("server-" + tag), error)) {
    context_.report.addFailure(tag, error);
    return false;
  }
  // Must come before the probe connects, since each held client costs the server a descriptor.
  raiseDescriptorLimit(server.pid());
  const bool ran = runFleet(size, server.port(), 0, server.pid(), values);
  server.stop();
  if (ran) context_.report.addDetails(tag + "_reference", values);
  return ran;
}

bool FleetSection::measureBenchServer(int size, ProbeValues& values) {
  FastServerProcess server;
  const std::string tag = "fleet-" + std::to_string(size);
  if (!context_.startServer(server, tag, true, "", "update")) return false;
  const bool ran = runFleet(size, server.port(), server.controlPort(), server.pid(), values);
  server.stop();
  if (ran) context_.report.addDetails(tag + "_bench_server", values);
  return ran;
}

void FleetSection::report(int size, const ProbeValues& reference, const ProbeValues& peer) {
  Report& out = context_.report;
  out.describePeer("bench-server",
                   "mrv-bench-server: one thread, one epoll loop, holding every request");
  const std::string key = "fleet_" + std::to_string(size) + "_";
  const std::string name = "reference server, " + std::to_string(size) + ": ";
  const RowJudge& judge = context_.judge;
  // Builds, judges and adds one row: for size 100 the field "held" gets the key "fleet_100_held".
  // The returned copy is taken after judging, so it carries the verdict.
  const auto add = [&](const std::string& field, const std::string& label, const std::string& unit,
                       const std::string& target, const RowJudge::Test& met) {
    MetricRow row = RowJudge::paired(key + field, name + label, unit, {reference.number(field)},
                                     "bench-server", {peer.number(field)});
    judge.onMedian(row, {reference.number(field)}, target, met);
    out.add(row);
    return row;
  };
  const double clients = size;
  MetricRow held = add("held", "clients held", "", ">= " + std::to_string(size),
                       [clients](double count) { return count >= clients; });
  // The target follows the machine: with 8 processors online the row asks for at most 8 threads,
  // however large the fleet is.
  const double cores = static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
  add("threads", "server threads", "", "<= " + std::to_string(static_cast<int>(cores)),
      [cores](double threads) { return threads <= cores; });
  // A negative figure, from a server that shrank while it held clients, does not pass, and neither
  // does NaN, which fails both comparisons.
  add("kib_per_client", "KiB per held client", "KiB", "<= 16 KiB",
      [](double kib) { return kib >= 0 && kib <= 16; });
  add("admin_max_ms", "admin answer, worst", "ms", "<= 50 ms", [](double ms) { return ms <= 50; });
  add("fanout_median_ms", "pulse to last client, p50", "ms", "<= 250 ms",
      [](double ms) { return ms <= 250; });
  add("fanout_max_ms", "pulse to last client, worst", "ms", "<= 500 ms",
      [](double ms) { return ms <= 500; });
  const std::string what = "the reference server with " + std::to_string(size) + " clients: ";
  // The time in this note is the limit that FleetServer sets for its status requests; the two must
  // change together.
  if (reference.number("admin_unanswered") > 0) {
    out.addNote(what + "its admin interface left requests unanswered for 2 s");
  }
  // This is the same condition under which the probe skips its fan-outs. The value is not finite
  // when the held count was never told.
  if (held.verdict == Verdict::kFail) {
    out.addNote(what +
                (std::isfinite(held.value)
                     ? "it held " + std::to_string(static_cast<int64_t>(held.value))
                     : std::string("it never told how many it held")) +
                ", so no fan-out was measured");
  }
}

}  // namespace mrv::bench
