// What `mrv-bench run` is told on its command line (BenchCommandLine fills it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mrv::bench {

struct RunOptions {
  std::string serverPath;       // empty: strupdate-server beside mrv-bench
  std::string benchServerPath;  // empty: mrv-bench-server beside mrv-bench
  std::string libraryHostPath;  // empty: mrv-bench-libhost beside mrv-bench
  std::string curlHostPath;     // empty: mrv-bench-curlhost beside mrv-bench
  std::string libraryPath;      // empty: ../lib/libmrvstrupdate.so from mrv-bench's folder
  std::string enginePath;       // empty: ../lib/libmrvEngLdr.so from mrv-bench's folder
  std::string asanBench;        // mrv-bench of an AddressSanitizer build; empty: no leak check
  std::string jsonPath = "bench-results.json";
  // Holds the probes' product folders. Empty: a new folder in /dev/shm (else the temporary
  // folder), removed at the end.
  std::string workFolder;
  // The pulse-rate probes' folder on disk. Empty: a new folder in bench-work beside the build's
  // bin/ folder, removed at the end.
  std::string diskFolder;
  uint64_t firstMark = 1000;
  uint64_t lastMark = 100000;
  int rounds = 5;
  int samples = 20;      // pulse deliveries, stops and connects a round
  int startSamples = 4;  // start-ups a round
  int idleSeconds = 30;  // split into `rounds` windows
  int pulseWindowMs = 2000;
  int pulseBytes = 1024;
  std::vector<int> fleetSizes{1000, 10000};
  int fanOuts = 3;
  // Rounds whose figures differ by more than this share of their median give no verdict.
  double maxSpread = 0.25;
  uint64_t leakExchanges = 2000;
  // Sections to run (exchanges, pulses, hosts, latency, fleet, leak); empty: all.
  std::vector<std::string> only;

  bool runs(const std::string& section) const {
    if (only.empty()) return true;
    for (const std::string& name : only) {
      if (name == section) return true;
    }
    return false;
  }
};

}  // namespace mrv::bench
