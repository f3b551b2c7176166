/*
 * Compares a host program that uses the library with one that uses only libcurl, first at start-up
 * and then while a long-poll waits. Index 0 is the library and index 1 is curl throughout, for
 * servers, hosts and samples alike. Each host has a server of its own, so request counts and
 * arrival times can be told apart. Start-up launches new hosts for each sample against servers
 * that stay up; the idle part keeps one pair of hosts running and looks at the differences between
 * successive samples.
 */
#include "HostSection.h"

#include <iostream>
#include <thread>

#include "BenchPaths.h"
#include "HttpStream.h"
#include "LibrarySession.h"
#include "Samples.h"
#include "ServerControl.h"

namespace mrv::bench {
namespace {

// Lets the work of starting and connecting die down before the first idle sample.
constexpr auto kSettle = std::chrono::seconds(1);
constexpr auto kWait = std::chrono::seconds(10);

// The recorded request as mrv-bench-curlhost's arguments: port, target, header lines.
std::vector<std::string> curlArguments(const std::string& program, int port,
                                       const std::string& request) {
  std::vector<std::string> arguments = {program, std::to_string(port)};
  const std::string line = HttpStream::startLine(request);
  const size_t first = line.find(' ');
  // The target is what lies between the first and the last space: "POST /a/b HTTP/1.1" has them at
  // 4 and 9, which leaves the 4 characters "/a/b".
  arguments.push_back(line.substr(first + 1, line.rfind(' ') - first - 1));
  for (const std::string& header : HttpStream::headerLines(request)) arguments.push_back(header);
  return arguments;
}

// The times are in nanoseconds: 30 events over 15e9 ns are 2 a second.
double perSecond(int64_t count, int64_t fromNs, int64_t toNs) {
  return static_cast<double>(count) / (static_cast<double>(toNs - fromNs) / 1e9);
}

int64_t requestsSoFar(const FastServerProcess& server) {
  ServerControl control;
  ServerStatus status;
  std::string error;
  return control.open(server.controlPort(), error) && control.status(status) ? status.requests : -1;
}

}  // namespace

void HostSection::run() {
  measureStartUp();
  measureIdle();
}

bool HostSection::startServers(Pair& pair, const std::string& tag) {
  return context_.startServer(pair.servers[0], tag, true, "", "") &&
         context_.startServer(pair.servers[1], tag, true, "", "");
}

// Each call gives the hosts a newly requested product folder. The curl host is started only after
// the library host has said "ready", so a failure of the first is the one reported.
bool HostSection::startHosts(Pair& pair, const std::string& tag) {
  const std::string root = context_.freshFolder(context_.options.workFolder, "libhost");
  std::string error;
  if (root.empty() || !LibrarySession::makeProductFolders(root, error)) {
    context_.report.addFailure(tag, error.empty() ? "no folder" : error);
    return false;
  }
  const std::string request = BenchPaths::fileText(context_.requestFile());
  if (!pair.hosts[0].start({context_.options.libraryHostPath, context_.options.libraryPath},
                           LibrarySession::productEnvironment(root, pair.servers[0].port()),
                           context_.errorFile(tag + "-libhost"), error) ||
      !pair.hosts[1].start(
          curlArguments(context_.options.curlHostPath, pair.servers[1].port(), request),
          LibrarySession::productEnvironment(root, pair.servers[1].port()),
          context_.errorFile(tag + "-curlhost"), error)) {
    context_.report.addFailure(tag, error);
    return false;
  }
  return true;
}

bool HostSection::startOnce(Pair& pair, double& library, double& curl, double& load) {
  // The counts must be read before the hosts start, or a quick first request would already be
  // included and the wait below would look for one too many.
  const int64_t before[2] = {requestsSoFar(pair.servers[0]), requestsSoFar(pair.servers[1])};
  if (!startHosts(pair, "start-up")) return false;
  int64_t arrived[2] = {0, 0};
  bool ok = true;
  for (int side = 0; side < 2; ++side) {
    ServerControl control;
    std::string error;
    // With 4 requests so far, this waits for the fifth and gets its arrival time. Once one side
    // has failed, the other is not waited for.
    ok = ok && control.open(pair.servers[side].controlPort(), error) &&
         control.awaitRequest(before[side] + 1, kWait, arrived[side]);
  }
  // The hosts are ended whether or not their requests arrived; the values they told at the start
  // are still read below.
  for (HostProcess& host : pair.hosts) host.finish();
  if (!ok) {
    context_.report.addFailure("start-up", "a first request did not reach its server");
    return false;
  }
  // The host's stamp and the server's arrival time must come from the same clock. A start at
  // 5000000 ns and an arrival at 17000000 ns make 12 ms.
  library = static_cast<double>(arrived[0] - pair.hosts[0].value("start_ns")) / 1e6;
  curl = static_cast<double>(arrived[1] - pair.hosts[1].value("start_ns")) / 1e6;
  load =
      static_cast<double>(pair.hosts[0].value("start_ns") - pair.hosts[0].value("load_ns")) / 1e6;
  return true;
}

// Takes `startSamples` samples a round and keeps their median, so the paired row compares one
// figure per round and a single slow start has little weight. Load times are pooled over the
// rounds instead. A failed sample ends the measurement without rows, as startOnce or startHosts
// has already reported it.
void HostSection::measureStartUp() {
  std::cerr << "mrv-bench: start-up\n";
  Pair pair;
  if (!startServers(pair, "start-up")) return;
  std::vector<double> library, curl, loads;
  for (int round = 0; round < context_.options.rounds; ++round) {
    std::vector<double> times[2];
    for (int sample = 0; sample < context_.options.startSamples; ++sample) {
      double one[2] = {0, 0};
      double load = 0;
      if (!startOnce(pair, one[0], one[1], load)) return;
      times[0].push_back(one[0]);
      times[1].push_back(one[1]);
      loads.push_back(load);
    }
    library.push_back(Samples::median(times[0]));
    curl.push_back(Samples::median(times[1]));
  }
  Report& out = context_.report;
  out.describePeer("curl-start",
                   "a program that calls curl_global_init and sends the same request");
  MetricRow row = RowJudge::paired("startup_ms", "start-up, InitializeStrUpdate -> first request",
                                   "ms", library, "curl-start", curl);
  context_.judge.onRatio(row, "ratio <= 2.0", [](double ratio) { return ratio <= 2.0; });
  out.add(row);
  out.add(RowJudge::single("library_load_ms", "  loading the library (dlopen) before that", "ms",
                           {Samples::median(loads)}));
}

void HostSection::measureIdle() {
  std::cerr << "mrv-bench: idle\n";
  Pair pair;
  if (!startServers(pair, "idle") || !startHosts(pair, "idle")) return;
  // Both long-polls must be waiting at their servers before the windows begin; otherwise
  // connecting and sending would be measured as idle work.
  for (FastServerProcess& server : pair.servers) {
    ServerControl control;
    std::string error;
    if (!control.open(server.controlPort(), error) || !control.awaitHeld(1, kWait)) {
      context_.report.addFailure("idle", "the long-poll was not held");
      return;
    }
  }
  std::this_thread::sleep_for(kSettle);
  const int64_t before = requestsSoFar(pair.servers[0]) + requestsSoFar(pair.servers[1]);
  std::vector<HostSample> samples[2];
  // The idle time is shared among the rounds: 60 seconds and 5 rounds give windows of 12000 ms.
  const auto window =
      std::chrono::milliseconds(context_.options.idleSeconds * 1000 / context_.options.rounds);
  // One more sample than there are rounds, because a window needs a sample at each end; the first
  // is taken without sleeping.
  for (int round = 0; round <= context_.options.rounds; ++round) {
    if (round > 0) std::this_thread::sleep_for(window);
    for (int side = 0; side < 2; ++side) {
      HostSample sample;
      if (!pair.hosts[side].sample(sample)) {
        context_.report.addFailure("idle", "a host gave no sample");
        return;
      }
      samples[side].push_back(sample);
    }
  }
  const int64_t after = requestsSoFar(pair.servers[0]) + requestsSoFar(pair.servers[1]);
  HostMemory memory[2];
  // Memory is asked for after the last sample, so the work of answering falls outside the measured
  // windows.
  const bool read = pair.hosts[0].memory(memory[0]) && pair.hosts[1].memory(memory[1]);
  for (HostProcess& host : pair.hosts) host.finish();
  if (!read) {
    context_.report.addFailure("idle", "a host did not tell its memory");
    return;
  }
  reportIdle(samples, memory, after - before);
}

// Turns each pair of neighbouring samples into one figure per window. Each side is divided by its
// own wall time, so it does not matter that the two hosts are sampled one after the other.
void HostSection::reportIdle(const std::vector<HostSample> (&samples)[2],
                             const HostMemory (&memory)[2], int64_t quietRequests) {
  std::vector<double> cpu[2], wakeUps[2];
  for (int side = 0; side < 2; ++side) {
    for (size_t i = 1; i < samples[side].size(); ++i) {
      const HostSample& from = samples[side][i - 1];
      const HostSample& to = samples[side][i];
      // CPU time becomes milliseconds and is scaled to a minute: 2000000 ns used in a window of
      // 12e9 ns is 2 ms, or 10 ms a minute.
      cpu[side].push_back(static_cast<double>(to.cpuNs - from.cpuNs) / 1e6 * 60e9 /
                          static_cast<double>(to.wallNs - from.wallNs));
      // A voluntary switch happens when a thread gives up the processor to wait, so their number
      // stands for the wake-ups.
      wakeUps[side].push_back(
          perSecond(to.voluntarySwitches - from.voluntarySwitches, from.wallNs, to.wallNs));
    }
  }
  Report& out = context_.report;
  out.describePeer("curl-longpoll",
                   "a program holding only libcurl and one long-poll, waiting in curl_multi_poll "
                   "in turns of at most a second");
  MetricRow row = RowJudge::paired("idle_cpu_ms_per_minute", "CPU of an idle long-poll", "ms/min",
                                   cpu[0], "curl-longpoll", cpu[1]);
  context_.judge.onMedian(row, cpu[0], "< 20 ms/min", [](double ms) { return ms < 20; });
  // Any request during the windows means that the figures do not describe a waiting long-poll.
  // This must follow the judging above, whose verdict it overrides, and come before the row is
  // added.
  if (quietRequests != 0) {
    row.verdict = Verdict::kFail;
    row.note = "the long-polls were not idle: the servers had " + std::to_string(quietRequests) +
               " requests during the windows";
  }
  out.add(row);
  out.add(RowJudge::paired("idle_wakeups_per_second", "wake-ups of an idle long-poll", "1/s",
                           wakeUps[0], "curl-longpoll", wakeUps[1]));
  // The memory and thread rows rest on one reading per side, not on a figure per window, and are
  // added without a target.
  const HostMemory& library = memory[0];
  const HostMemory& curl = memory[1];
  out.describePeer("curl-only", "the curl-longpoll program: a process holding only libcurl");
  out.add(RowJudge::paired("resident_kib", "resident size (VmRSS), idle", "KiB",
                           {static_cast<double>(library.residentKiB)}, "curl-only",
                           {static_cast<double>(curl.residentKiB)}));
  out.add(RowJudge::paired("pss_kib", "proportional set size (PSS), idle", "KiB",
                           {static_cast<double>(library.proportionalKiB)}, "curl-only",
                           {static_cast<double>(curl.proportionalKiB)}));
  out.add(RowJudge::paired("threads", "threads, idle", "", {static_cast<double>(library.threads)},
                           "curl-only", {static_cast<double>(curl.threads)}));
}

}  // namespace mrv::bench
