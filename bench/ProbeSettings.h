// What one probe process is told on its command line (mrv-bench probe ...). The driver fills it
// from the run's options; every probe reads the fields it needs.
#pragma once

#include <cstdint>
#include <string>

namespace mrv::bench {

struct ProbeSettings {
  std::string name;
  int port = 0;  // the reference server's
  std::string libraryPath;
  std::string enginePath;
  std::string workFolder;      // the probe makes its product folders below it
  std::string requestFile;     // baseline: the request the library sent (capture probe's output)
  uint64_t firstMark = 1000;   // exchange probes: first sample after this many exchanges
  uint64_t lastMark = 100000;  // and the last after this many
  int samples = 30;            // latency probes: how many measurements
  int idleSeconds = 60;        // idle probe: how long the long-poll is watched
};

}  // namespace mrv::bench
