// The leak check of `mrv-bench run`: the AddressSanitizer build's mrv-bench, when given, runs
// probe "leak" against the reference server answering at once (three pulses published first);
// LeakSanitizer reports at the probe's exit. Not thread-safe.
#pragma once

#include "BenchContext.h"

namespace mrv::bench {

class LeakSection {
 public:
  explicit LeakSection(BenchContext& context) : context_(context) {}
  void run();

 private:
  void report(const ProbeOutcome& outcome);

  BenchContext& context_;
};

}  // namespace mrv::bench
