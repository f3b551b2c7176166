// mrv-bench's command line (CLI11):
//   mrv-bench run [options]      the whole bench: table on standard output, JSON to a file
//   mrv-bench probe NAME [...]   one measurement in a process of its own (the driver's tool)
//   mrv-bench check RESULTS      exit 0 when a run's JSON file has every row, each measured
// probeArguments() writes the second form for the driver. Stateless; thread-safe.
#pragma once

#include <string>
#include <vector>

#include "ProbeSettings.h"

namespace mrv::bench {

class BenchCommandLine {
 public:
  static int main(int argc, char** argv);
  static std::vector<std::string> probeArguments(const std::string& program,
                                                 const ProbeSettings& settings);
};

}  // namespace mrv::bench
