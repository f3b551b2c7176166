// What every part of `mrv-bench run` shares: the run's options (with every path filled in),
// the report and its judge, the probe runner, and the steps they all take: starting the bench's
// own server, making a probe's settings, making fresh folders. Not thread-safe.
#pragma once

#include <string>
#include <vector>

#include "FastServerProcess.h"
#include "ProbeRunner.h"
#include "Report.h"
#include "RowJudge.h"
#include "RunOptions.h"

namespace mrv::bench {

class BenchContext {
 public:
  BenchContext(const RunOptions& options, Report& report, const std::string& self)
      : options(options), report(report), judge(options.maxSpread), self(self) {}

  const RunOptions& options;
  Report& report;
  const RowJudge judge;
  ProbeRunner runner;
  const std::string self;  // this mrv-bench

  // The frame file `name` in the work folder: "none" or "update" (ResponseFrames).
  std::string frameFile(const std::string& name) const;
  // Writes both; false (noted) when it cannot.
  bool writeFrames();
  std::string requestFile() const { return options.workFolder + "/recorded-request.http"; }
  std::string errorFile(const std::string& tag) const;
  // A server answering at once with `frame`, or (`hold`) holding for pulses of `pulseFrame`.
  // False, with the failure noted under `tag`, when it did not start.
  bool startServer(FastServerProcess& server, const std::string& tag, bool hold,
                   const std::string& frame, const std::string& pulseFrame = std::string());
  ProbeSettings settingsFor(const std::string& probe, int port, int controlPort) const;
  // A new folder below `parent`; empty (failure noted under `tag`) when it cannot be made.
  std::string freshFolder(const std::string& parent, const std::string& tag);
  // start() a probe for each of `settings` at once, collect() them all, then finish() them all;
  // `outcomes` in the same order. False, with the failure noted, when one of them failed.
  bool runTogether(const std::vector<ProbeSettings>& settings, std::vector<ProbeOutcome>& outcomes,
                   const std::vector<std::string>& environment = {});

 private:
  int folders_ = 0;
  int servers_ = 0;
};

}  // namespace mrv::bench
