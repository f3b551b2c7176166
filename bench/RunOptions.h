// What `mrv-bench run` is told on its command line (BenchCommandLine fills it).
#pragma once

#include <cstdint>
#include <string>

namespace mrv::bench {

struct RunOptions {
  std::string serverPath;   // empty: strupdate-server beside mrv-bench
  std::string libraryPath;  // empty: ../lib/libmrvstrupdate.so from mrv-bench's folder
  std::string enginePath;   // empty: ../lib/libmrvEngLdr.so from mrv-bench's folder
  std::string asanBench;    // mrv-bench of an AddressSanitizer build; empty: no leak check
  std::string jsonPath = "bench-results.json";
  // Holds the probes' product folders. Empty: a new folder in /dev/shm (else the temporary
  // folder), removed at the end.
  std::string workFolder;
  uint64_t firstMark = 1000;
  uint64_t lastMark = 100000;
  int rounds = 5;  // library and baseline exchange runs, alternating
  int samples = 30;
  int idleSeconds = 60;
  uint64_t leakExchanges = 2000;
};

}  // namespace mrv::bench
