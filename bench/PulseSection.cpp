/*
 * Drives the pulse probes round by round and turns their values into report rows. Latency runs the
 * library and its peer together on separate servers; rate runs them in turn on one server, once
 * for each kind of folder. In both, a round counts only if both probes succeeded, so the two lists
 * handed to RowJudge stay matched by round. The raw values of each round go to the report's
 * details even when the round is dropped.
 */
#include "PulseSection.h"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <filesystem>
#include <iostream>

namespace mrv::bench {
namespace {

// One entry per run, in order, with NaN where a run lacks the name, so columns of two probes still
// line up by round.
std::vector<double> column(const std::vector<ProbeValues>& runs, const std::string& name) {
  std::vector<double> values;
  for (const ProbeValues& run : runs) values.push_back(run.number(name));
  return values;
}

// False also when statfs fails, in which case the disk measurement goes ahead.
bool onTmpfs(const std::string& folder) {
  struct statfs about {};
  return statfs(folder.c_str(), &about) == 0 && about.f_type == TMPFS_MAGIC;
}

}  // namespace

void PulseSection::run() {
  measureLatency();
  // An fsync on tmpfs reaches no disk, so a rate taken there would pass for a disk figure; it is
  // reported as not measured instead.
  if (onTmpfs(context_.options.diskFolder)) {
    context_.report.addFailure("pulse rate on disk", context_.options.diskFolder + " is on tmpfs");
  } else {
    measureRate("disk", context_.options.diskFolder);
  }
  measureRate("tmpfs", context_.options.workFolder);
}

void PulseSection::measureLatency() {
  // One server per probe: PulseProbe accepts a pulse only if it went to exactly one held request,
  // which a second client on the same server would upset.
  FastServerProcess servers[2];
  for (FastServerProcess& server : servers) {
    if (!context_.startServer(server, "pulse", true, "", "update")) return;
  }
  std::vector<ProbeValues> library, bare;
  for (int round = 0; round < context_.options.rounds; ++round) {
    std::vector<ProbeSettings> settings = {
        context_.settingsFor("pulse", servers[0].port(), servers[0].controlPort()),
        context_.settingsFor("bare-read", servers[1].port(), servers[1].controlPort())};
    // Odd rounds list the bare read first, so neither probe has the first place in every round.
    // The outcomes are swapped back below, and index 0 is the library again.
    if (round % 2 == 1) std::swap(settings[0], settings[1]);
    std::vector<ProbeOutcome> outcomes;
    const bool ran = context_.runTogether(settings, outcomes);
    if (round % 2 == 1) std::swap(outcomes[0], outcomes[1]);
    // Both outcomes are read before `ran` is tested, so runTogether must supply two entries even
    // when a probe fails.
    context_.report.addDetails("pulse_" + std::to_string(round + 1), outcomes[0].values);
    context_.report.addDetails("bare-read_" + std::to_string(round + 1), outcomes[1].values);
    // Drops the library's and the peer's values together; keeping just one would pair figures from
    // different rounds.
    if (!ran) continue;
    library.push_back(outcomes[0].values);
    bare.push_back(outcomes[1].values);
  }
  for (FastServerProcess& server : servers) server.stop();
  // With no complete round there is nothing to compare, and no row is added.
  if (library.empty()) return;
  Report& out = context_.report;
  out.describePeer("bare-read",
                   "the same request on a plain socket, a thread blocked in read() until the whole "
                   "answer is in");
  MetricRow row = RowJudge::paired(
      "pulse_latency_p50_ms", "pulse latency p50, server send -> engine call", "ms",
      column(library, "delivery_median_ms"), "bare-read", column(bare, "delivery_median_ms"));
  context_.judge.onRatio(row, "ratio <= 1.5", [](double ratio) { return ratio <= 1.5; });
  out.add(row);
  out.add(RowJudge::paired("pulse_latency_p90_ms", "pulse latency p90, server send -> engine call",
                           "ms", column(library, "delivery_p90_ms"), "bare-read",
                           column(bare, "delivery_p90_ms")));
  // The peer's figure is again its delivery time, as in the p50 row above, so the two rows differ
  // only in the library's end point.
  out.add(RowJudge::paired("pulse_stored_p50_ms", "pulse latency p50, server send -> engine stored",
                           "ms", column(library, "stored_median_ms"), "bare-read",
                           column(bare, "delivery_median_ms")));
}

// Runs one probe alone in a fresh folder below `folder`. `values` is filled even on failure, so
// the details show whatever the probe had printed by then.
bool PulseSection::runRate(int port, const std::string& probe, const std::string& folder,
                           ProbeValues& values) {
  const std::string work = context_.freshFolder(folder, probe);
  if (work.empty()) return false;
  // Control port 0: PulseRateProbe opens no control connection, as its server answers without
  // being told.
  ProbeSettings settings = context_.settingsFor(probe, port, 0);
  // Replaces the folder from settingsFor, so that the probe writes on the file system being
  // measured.
  settings.workFolder = work;
  ProbeOutcome outcome;
  std::string error;
  std::cerr << "mrv-bench: probe " << probe << "\n";
  const bool ran = context_.runner.run(context_.self, settings, {}, outcome, error);
  // Before the result is looked at, so a failed probe's folder goes too and does not fill the disk
  // or tmpfs for later rounds.
  std::filesystem::remove_all(work);
  if (!ran) context_.report.addFailure(probe, error);
  values = outcome.values;
  return ran;
}

void PulseSection::measureRate(const std::string& where, const std::string& folder) {
  FastServerProcess server;
  if (!context_.startServer(server, "pulse-rate", false, "update")) return;
  std::vector<ProbeValues> library, loop;
  for (int round = 0; round < context_.options.rounds; ++round) {
    ProbeValues values[2];
    // Who goes first changes from round to round.
    const bool libraryFirst = round % 2 == 0;
    // The slot follows the probe, not the turn: values[0] is the library's and values[1] the
    // loop's in every round.
    bool ran = runRate(server.port(), libraryFirst ? "pulse-rate" : "fsync-loop", folder,
                       values[libraryFirst ? 0 : 1]);
    // The call stands left of && on purpose: with `ran` first, a failed first probe would keep the
    // second from running and its details would be lost.
    ran = runRate(server.port(), libraryFirst ? "fsync-loop" : "pulse-rate", folder,
                  values[libraryFirst ? 1 : 0]) &&
          ran;
    // The first round on disk gives "pulse-rate_disk_1".
    const std::string tag = "_" + where + "_" + std::to_string(round + 1);
    context_.report.addDetails("pulse-rate" + tag, values[0]);
    context_.report.addDetails("fsync-loop" + tag, values[1]);
    if (!ran) continue;
    library.push_back(values[0]);
    loop.push_back(values[1]);
  }
  server.stop();
  if (!library.empty()) reportRate(where, library, loop);
}

void PulseSection::reportRate(const std::string& where, const std::vector<ProbeValues>& library,
                              const std::vector<ProbeValues>& loop) {
  Report& out = context_.report;
  out.describePeer("fsync-loop",
                   "a loop that creates, writes and fsyncs one file of the pulse's size per pulse "
                   "in the same folder");
  const std::string place = where == "disk" ? "work folder on disk" : "work folder on tmpfs";
  MetricRow row = RowJudge::paired("pulses_per_second_" + where, "pulses per second, " + place,
                                   "1/s", column(library, "pulses_per_second"), "fsync-loop",
                                   column(loop, "pulses_per_second"));
  // On disk the library is judged against the loop, since the disk sets the pace for both. On
  // tmpfs the target is a fixed rate, tested on the library's column alone.
  if (where == "disk") {
    context_.judge.onRatio(row, "ratio >= 0.80", [](double ratio) { return ratio >= 0.80; });
  } else {
    context_.judge.onMedian(row, column(library, "pulses_per_second"), ">= 5000/s",
                            [](double rate) { return rate >= 5000; });
  }
  out.add(row);
  row = RowJudge::paired("syncs_per_pulse_" + where, "fsyncs per pulse, " + place, "calls",
                         column(library, "syncs_per_pulse"), "fsync-loop",
                         column(loop, "syncs_per_pulse"));
  // Only the disk row gets a target, and it is held to the worst round: one round at 1.2 syncs per
  // pulse misses it even if the others stay at 1.
  if (where == "disk") {
    RowJudge::onWorst(row, column(library, "syncs_per_pulse"), "<= 1 (worst round)",
                      [](double calls) { return calls <= 1.0; });
  }
  out.add(row);
  // The last two rows have no peer and no target; they are there for information.
  out.add(RowJudge::single("renames_per_pulse_" + where, "renames per pulse, " + place, "calls",
                           column(library, "renames_per_pulse")));
  out.add(RowJudge::single("cpu_us_per_pulse_" + where, "CPU per pulse, " + place, "us",
                           column(library, "cpu_us_per_pulse")));
}

}  // namespace mrv::bench
