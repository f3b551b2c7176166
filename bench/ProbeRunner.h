// Runs probes as child processes (`mrv-bench probe NAME ...`): start() and collect() apart, so
// the probes of a round run side by side, or run() for one alone. A probe's values end with the
// line "end" (ProbeOutput); a lingering probe goes on until finish() closes its standard input.
// What a probe writes on standard error is kept in a file of its work folder. Not thread-safe.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ProbeSettings.h"
#include "ProbeValues.h"

namespace mrv::bench {

struct ProbeOutcome {
  ProbeValues values;
  int exitCode = -1;
  std::string errorText;
};

class ProbeProcess {
 public:
  bool start(const std::string& program, const ProbeSettings& settings,
             const std::vector<std::string>& environment, int serial, std::string& error);
  // Reads the values up to the end line; false when the probe ended or timed out before it.
  bool collect(ProbeOutcome& outcome, std::chrono::milliseconds timeout);
  // Closes standard input, waits for the exit; false with `error` unless it exited with 0.
  bool finish(ProbeOutcome& outcome, std::string& error);

 private:
  ChildProcess child_;
  std::string name_;
  std::string errorFile_;
};

class ProbeRunner {
 public:
  static constexpr std::chrono::minutes kProbeLimit{30};

  std::unique_ptr<ProbeProcess> start(const std::string& program, const ProbeSettings& settings,
                                      const std::vector<std::string>& environment,
                                      std::string& error);
  // start, collect and finish; false with `error` (the probe's standard error).
  bool run(const std::string& program, const ProbeSettings& settings,
           const std::vector<std::string>& environment, ProbeOutcome& outcome, std::string& error);

 private:
  int started_ = 0;
};

}  // namespace mrv::bench
