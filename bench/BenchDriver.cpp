#include "BenchDriver.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "BenchPaths.h"
#include "Samples.h"

namespace mrv::bench {
namespace {

constexpr double kThroughputShare = 0.9;
constexpr double kCpuShare = 1.2;
constexpr double kPulseLimitMs = 5;
constexpr double kStopLimitMs = 100;
constexpr double kConnectLimitMs = 50;
constexpr double kIdleLimitMsPerMinute = 20;
constexpr double kGrowthLimitKiB = 1024;

std::vector<double> column(const std::vector<ProbeValues>& runs, const std::string& name) {
  std::vector<double> values;
  for (const ProbeValues& run : runs) values.push_back(run.number(name));
  return values;
}

// Where the work folder (and so the product folders) may go, the first that works first. A
// memory file system comes first: the engine stand-in fsyncs every pulse, and the disk's latency
// is not the library's.
std::vector<std::string> workParents() {
  const char* temporary = getenv("TMPDIR");
  return {"/dev/shm", temporary ? temporary : "/tmp"};
}

// Round by round, the library's `name` over the baseline's.
std::vector<double> ratios(const std::vector<ProbeValues>& library,
                           const std::vector<ProbeValues>& baseline, const std::string& name) {
  std::vector<double> values;
  for (size_t round = 0; round < library.size(); ++round) {
    values.push_back(library[round].number(name) / baseline[round].number(name));
  }
  return values;
}

std::string numberText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", value);
  return text;
}

// A figure that must stay below `limit`.
MetricRow limitRow(const std::string& key, const std::string& name, const std::string& unit,
                   double value, double limit) {
  return {key,          name, unit, value, std::nullopt, "< " + numberText(limit) + " " + unit,
          value < limit};
}

MetricRow infoRow(const std::string& key, const std::string& name, const std::string& unit,
                  double library, std::optional<double> baseline = std::nullopt) {
  return {key, name, unit, library, baseline, "-", std::nullopt};
}

}  // namespace

int BenchDriver::run() {
  std::string error;
  if (!prepare(error)) {
    std::cerr << "mrv-bench: " << error << "\n";
    return 2;
  }
  measureExchanges();
  measurePulse();
  measureStop();
  measureConnect();
  measureIdle();
  measureLeak();
  return finish();
}

bool BenchDriver::prepare(std::string& error) {
  self_ = BenchPaths::self();
  options_.serverPath = BenchPaths::orBeside(options_.serverPath, "strupdate-server");
  options_.libraryPath = BenchPaths::orBeside(options_.libraryPath, "../lib/libmrvstrupdate.so");
  options_.enginePath = BenchPaths::orBeside(options_.enginePath, "../lib/libmrvEngLdr.so");
  if (!options_.workFolder.empty()) {
    std::filesystem::create_directories(options_.workFolder);
    return true;
  }
  for (const std::string& parent : workParents()) {
    std::string pattern = parent + "/mrv-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) continue;
    options_.workFolder = pattern;
    ownWorkFolder_ = true;
    return true;
  }
  error = "cannot make a work folder";
  return false;
}

ProbeSettings BenchDriver::settingsFor(const std::string& probe, int port) const {
  ProbeSettings settings;
  settings.name = probe;
  settings.port = port;
  settings.libraryPath = options_.libraryPath;
  settings.enginePath = options_.enginePath;
  settings.workFolder = options_.workFolder;
  settings.requestFile = options_.workFolder + "/recorded-request.http";
  settings.firstMark = options_.firstMark;
  settings.lastMark = options_.lastMark;
  settings.samples = options_.samples;
  settings.idleSeconds = options_.idleSeconds;
  return settings;
}

bool BenchDriver::startServer(ServerProcess& server, const std::vector<std::string>& options,
                              const std::string& tag) {
  std::string error;
  const std::string errorFile = options_.workFolder + "/server-" + tag + ".stderr";
  if (server.start(options_.serverPath, options, errorFile, error)) return true;
  report_.addFailure(tag, error);
  return false;
}

bool BenchDriver::runProbe(const ProbeSettings& settings, ProbeOutcome& outcome,
                           const std::string& program,
                           const std::vector<std::string>& environment) {
  std::cerr << "mrv-bench: probe " << settings.name << "\n";
  std::string error;
  if (runner_.run(program.empty() ? self_ : program, settings, environment, outcome, error)) {
    return true;
  }
  report_.addFailure(settings.name, error);
  return false;
}

void BenchDriver::measureExchanges() {
  ServerProcess server;
  if (!startServer(server, {"--hold", "0"}, "exchanges")) return;
  ProbeOutcome capture;
  if (!runProbe(settingsFor("capture", server.port()), capture)) return;
  report_.addDetails("capture", capture.values);
  std::vector<ProbeValues> library;
  std::vector<ProbeValues> baseline;
  runRounds(server.port(), library, baseline);
  server.stop();
  if (library.empty() || baseline.empty()) return;
  reportExchanges(capture.values, library, baseline);
  reportMemory(library);
}

void BenchDriver::runRounds(int port, std::vector<ProbeValues>& library,
                            std::vector<ProbeValues>& baseline) {
  for (int round = 0; round < options_.rounds; ++round) {
    const bool libraryFirst = round % 2 == 0;
    ProbeOutcome outcomes[2];
    bool complete = true;
    for (const int side : {libraryFirst ? 0 : 1, libraryFirst ? 1 : 0}) {
      const char* probe = side == 0 ? "library" : "baseline";
      complete = runProbe(settingsFor(probe, port), outcomes[side]) && complete;
      report_.addDetails(std::string(probe) + "_" + std::to_string(round + 1),
                         outcomes[side].values);
    }
    // Only whole rounds count, so library run i and baseline run i ran side by side.
    if (!complete) continue;
    library.push_back(outcomes[0].values);
    baseline.push_back(outcomes[1].values);
  }
}

void BenchDriver::reportExchanges(const ProbeValues& capture,
                                  const std::vector<ProbeValues>& library,
                                  const std::vector<ProbeValues>& baseline) {
  const std::vector<double> rates = ratios(library, baseline, "exchanges_per_second");
  const std::vector<double> cpus = ratios(library, baseline, "cpu_us_per_exchange");
  const double rate = Samples::median(rates);
  const double cpu = Samples::median(cpus);
  const std::string rounds = " (median of " + std::to_string(library.size()) + " rounds)";
  report_.add({"exchanges_per_second", "exchanges per second" + rounds, "1/s",
               Samples::median(column(library, "exchanges_per_second")),
               Samples::median(column(baseline, "exchanges_per_second")),
               "ratio >= 0.9 (paired rounds)", rate >= kThroughputShare});
  report_.add(infoRow("throughput_ratio", "  library / baseline, per round: median", "x", rate));
  report_.add(infoRow("throughput_ratio_worst", "  library / baseline, worst round", "x",
                      *std::min_element(rates.begin(), rates.end())));
  report_.add({"cpu_us_per_exchange", "CPU per exchange" + rounds, "us",
               Samples::median(column(library, "cpu_us_per_exchange")),
               Samples::median(column(baseline, "cpu_us_per_exchange")),
               "ratio <= 1.2 (paired rounds)", cpu <= kCpuShare});
  report_.add(infoRow("cpu_ratio", "  library / baseline, per round: median", "x", cpu));
  report_.add(
      infoRow("cpu_ratio_worst", "  library / baseline, worst round", "x", Samples::maximum(cpus)));
  report_.add(infoRow("request_bytes",
                      "request size (URL " + numberText(capture.number("target_bytes")) + " bytes)",
                      "bytes", capture.number("request_bytes"),
                      baseline.front().number("request_bytes")));
  report_.add(infoRow("response_bytes", "response size", "bytes", capture.number("response_bytes"),
                      baseline.front().number("response_bytes")));
}

void BenchDriver::reportMemory(const std::vector<ProbeValues>& library) {
  std::vector<double> growth;
  for (const ProbeValues& run : library) {
    growth.push_back(run.number("resident_last_kib") - run.number("resident_first_kib"));
  }
  const double worst = Samples::maximum(growth);
  const std::string name = "resident growth, exchange " + std::to_string(options_.firstMark) +
                           " to " + std::to_string(options_.lastMark) + " (worst run)";
  report_.add({"resident_growth_kib", name, "KiB", worst, std::nullopt, "<= 1024 KiB",
               worst <= kGrowthLimitKiB});
  report_.add(infoRow("resident_last_kib", "  resident size at the last mark (first run)", "KiB",
                      library.front().number("resident_last_kib")));
}

bool BenchDriver::measureOnLongPoll(const std::string& probe, ProbeValues& values) {
  ServerProcess server;
  if (!startServer(server, {}, probe)) return false;
  ProbeOutcome outcome;
  const bool ran = runProbe(settingsFor(probe, server.port()), outcome);
  server.stop();
  if (ran) report_.addDetails(probe, outcome.values);
  values = outcome.values;
  return ran;
}

void BenchDriver::addLatency(const ProbeValues& values, const std::string& prefix,
                             const std::string& name, double limit, const std::string& fault) {
  MetricRow row = limitRow(prefix + "_median_ms", name + ", median", "ms",
                           values.number(prefix + "_median_ms"), limit);
  if (!fault.empty()) {
    row.met = false;
    row.target += " (" + fault + ")";
  }
  report_.add(row);
  report_.add(
      infoRow(prefix + "_p90_ms", "  90th percentile", "ms", values.number(prefix + "_p90_ms")));
}

void BenchDriver::measurePulse() {
  ProbeValues values;
  if (!measureOnLongPoll("pulse", values)) return;
  addLatency(values, "delivery", "pulse delivery during a long-poll", kPulseLimitMs);
  report_.add(infoRow("engine_called_median_ms", "  until the engine was called, median", "ms",
                      values.number("engine_called_median_ms")));
  report_.add(infoRow("publish_request_median_ms", "  the admin publish request alone, median",
                      "ms", values.number("publish_request_median_ms")));
}

void BenchDriver::measureStop() {
  ProbeValues values;
  if (!measureOnLongPoll("stop", values)) return;
  const bool allInactive = values.number("rounds_inactive") == values.number("rounds");
  addLatency(values, "stop", "stop during a long-poll: worker ended", kStopLimitMs,
             allInactive ? "" : "status still active");
}

void BenchDriver::measureConnect() {
  ProbeValues values;
  if (!measureOnLongPoll("connect", values)) return;
  addLatency(values, "connect", "connect during back-off: request at server", kConnectLimitMs);
}

void BenchDriver::measureIdle() {
  ProbeValues values;
  if (!measureOnLongPoll("idle", values)) return;
  const double seconds = values.number("idle_seconds");
  const double limit = kIdleLimitMsPerMinute * options_.idleSeconds / 60.0;
  MetricRow row =
      limitRow("idle_cpu_ms", "CPU of an idle long-poll of " + numberText(seconds) + " s", "ms",
               values.number("idle_cpu_ms"), limit);
  const bool quiet = values.number("requests_during") == 0;
  row.met = *row.met && quiet;
  if (!quiet) row.target += " (the long-poll was not idle)";
  report_.add(row);
}

void BenchDriver::measureLeak() {
  if (options_.asanBench.empty()) {
    report_.addFailure("leak", "no --asan-bench given");
    return;
  }
  ServerProcess server;
  if (!startServer(server, {"--hold", "0"}, "leak")) return;
  ProbeSettings settings = settingsFor("leak", server.port());
  settings.libraryPath.clear();  // the sanitizer build's own, beside its mrv-bench
  settings.enginePath.clear();
  settings.lastMark = options_.leakExchanges;
  ProbeOutcome outcome;
  std::string error;
  runner_.run(options_.asanBench, settings, {"ASAN_OPTIONS=detect_leaks=1"}, outcome, error);
  server.stop();
  reportLeak(outcome);
}

void BenchDriver::reportLeak(const ProbeOutcome& outcome) {
  const std::string& text = outcome.errorText;
  const size_t summary = text.find("SUMMARY: AddressSanitizer: ");
  double leaked = 0;
  if (summary != std::string::npos && text.find("leaked", summary) != std::string::npos) {
    leaked = std::strtod(text.c_str() + summary + 27, nullptr);
  } else if (outcome.exitCode != 0) {
    report_.addFailure("leak", "the sanitizer probe exited with " +
                                   std::to_string(outcome.exitCode) + ": " + text.substr(0, 2000));
    return;
  }
  report_.addDetails("leak", outcome.values);
  const std::string name = "leaked under LeakSanitizer, " +
                           numberText(outcome.values.number("exchanges")) + " exchanges";
  report_.add({"leaked_bytes", name, "bytes", leaked, std::nullopt, "0", leaked == 0});
}

int BenchDriver::finish() {
  std::cout << report_.table() << std::flush;
  std::ofstream(options_.jsonPath) << report_.json(options_);
  std::cout << "results written to " << options_.jsonPath << "\n";
  if (ownWorkFolder_) std::filesystem::remove_all(options_.workFolder);
  if (!report_.complete()) return 2;
  return report_.allMet() ? 0 : 1;
}

}  // namespace mrv::bench
