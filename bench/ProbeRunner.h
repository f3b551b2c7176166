// Runs one probe as a child process (`mrv-bench probe NAME ...`) and reads back its values, its
// exit code and what it wrote on standard error (kept in a file of the work folder). Not
// thread-safe.
#pragma once

#include <string>
#include <vector>

#include "ProbeSettings.h"
#include "ProbeValues.h"

namespace mrv::bench {

struct ProbeOutcome {
  ProbeValues values;
  int exitCode = -1;
  std::string errorText;
};

class ProbeRunner {
 public:
  // False with `error` (the probe's standard error) unless the probe exited with 0.
  bool run(const std::string& program, const ProbeSettings& settings,
           const std::vector<std::string>& environment, ProbeOutcome& outcome, std::string& error);

 private:
  int started_ = 0;
};

}  // namespace mrv::bench
