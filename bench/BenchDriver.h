// `mrv-bench run`: starts the reference server as a child process for each group of
// measurements, runs every probe in a process of its own (so each one meets a freshly loaded
// library and its CPU time is the client's alone), and turns their values into the report:
//   exchanges  one server that answers at once (--hold 0): capture, then `rounds` library and
//              baseline runs, alternating which goes first; resident growth from the library runs
//   pulse, stop, connect, idle   one long-polling server each
//   leak       the AddressSanitizer build's mrv-bench, when given, on a server that answers at once
// Prints the table, writes the JSON file. Not thread-safe.
#pragma once

#include <string>
#include <vector>

#include "ProbeRunner.h"
#include "Report.h"
#include "RunOptions.h"
#include "ServerProcess.h"

namespace mrv::bench {

class BenchDriver {
 public:
  explicit BenchDriver(RunOptions options) : options_(std::move(options)) {}
  // 0 when every target was met, 1 when one was missed, 2 when something could not be measured.
  int run();

 private:
  bool prepare(std::string& error);
  ProbeSettings settingsFor(const std::string& probe, int port) const;
  bool startServer(ServerProcess& server, const std::vector<std::string>& options,
                   const std::string& tag);
  bool runProbe(const ProbeSettings& settings, ProbeOutcome& outcome,
                const std::string& program = std::string(),
                const std::vector<std::string>& environment = {});

  void measureExchanges();
  void runRounds(int port, std::vector<ProbeValues>& library, std::vector<ProbeValues>& baseline);
  void reportExchanges(const ProbeValues& capture, const std::vector<ProbeValues>& library,
                       const std::vector<ProbeValues>& baseline);
  void reportMemory(const std::vector<ProbeValues>& library);
  // The probe against a long-polling server of its own; false when it could not be measured.
  bool measureOnLongPoll(const std::string& probe, ProbeValues& values);
  // The median row, held to `limit` and failed when `fault` is not empty, and the 90th
  // percentile of the times the probe reported under `prefix`.
  void addLatency(const ProbeValues& values, const std::string& prefix, const std::string& name,
                  double limit, const std::string& fault = std::string());
  void measurePulse();
  void measureStop();
  void measureConnect();
  void measureIdle();
  void measureLeak();
  void reportLeak(const ProbeOutcome& outcome);
  int finish();

  RunOptions options_;
  Report report_;
  ProbeRunner runner_;
  std::string self_;
  bool ownWorkFolder_ = false;
};

}  // namespace mrv::bench
