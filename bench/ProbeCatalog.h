// The probes by name, and the probe process's main: libcurl set up, the probe run, its values
// printed on standard output ("name value" lines) or its error on standard error.
#pragma once

#include <string>
#include <vector>

#include "ProbeSettings.h"
#include "ProbeValues.h"

namespace mrv::bench {

class ProbeCatalog {
 public:
  static std::vector<std::string> names();
  // The exit code: 0 when the probe ran, 1 when it failed, 2 for an unknown name.
  static int runProbe(const ProbeSettings& settings);
};

}  // namespace mrv::bench
