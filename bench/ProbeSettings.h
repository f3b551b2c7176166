// What one probe process is told on its command line (mrv-bench probe ...). The driver fills it
// from the run's options; every probe reads the fields it needs.
#pragma once

#include <cstdint>
#include <string>

namespace mrv::bench {

struct ProbeSettings {
  std::string name;
  int port = 0;         // the server's HTTP port
  int controlPort = 0;  // mrv-bench-server's control port; 0 for the reference server
  std::string libraryPath;
  std::string enginePath;
  std::string workFolder;      // the probe makes its product folders below it
  std::string requestFile;     // the request the library sends (capture probe's output)
  uint64_t firstMark = 1000;   // exchange probes: first sample after this many exchanges
  uint64_t lastMark = 100000;  // and the last after this many
  int samples = 30;            // latency probes: how many measurements
  int windowMs = 2000;         // pulse-rate probes: how long pulses are counted
  int pulseBytes = 1024;       // pulse-rate and fsync-loop probes: size of one pulse
  // Exchange probes: after printing their values they go on exchanging until their standard
  // input ends, so the probes of a round load the machine alike until the last is done.
  bool linger = false;
  int fleetSize = 0;  // fleet probe: clients to hold
  int serverPid = 0;  // fleet probe: the server whose threads and memory are read
};

}  // namespace mrv::bench
