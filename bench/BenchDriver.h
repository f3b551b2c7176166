// `mrv-bench run`: fills in the paths, makes the work folders (tmpfs and disk), runs the
// sections in turn (ExchangeSection, PulseSection, HostSection, LatencySection, FleetSection,
// LeakSection),
// each probe in a process of its own (so each meets a freshly loaded library and its CPU time
// is the client's alone), then prints the table and writes the JSON file. Not thread-safe.
#pragma once

#include <string>

#include "Report.h"
#include "RunOptions.h"

namespace mrv::bench {

class BenchDriver {
 public:
  explicit BenchDriver(RunOptions options) : options_(std::move(options)) {}
  // 0 when every verdict passed; 1 when a target was missed; 2 when something could not be
  // measured; 3 when every measured row passed but some rounds disagreed (no verdict).
  int run();

 private:
  bool prepare(std::string& error);
  bool makeWorkFolder(std::string& error);
  bool makeDiskFolder(std::string& error);
  int finish();

  RunOptions options_;
  Report report_;
  bool ownWorkFolder_ = false;
  bool ownDiskFolder_ = false;
};

}  // namespace mrv::bench
