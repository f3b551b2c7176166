// The exchange measurements of `mrv-bench run`: the library's steady-state request is recorded
// once (probe "capture"); then in every round the library and both baselines (options set once,
// the same work per exchange) run at the same time, each against a bench server of its own that
// answers at once, from exchange `firstMark` to `lastMark`, and go on exchanging until all three
// are done. Rows: CPU per exchange against each baseline, exchanges per second, and whether every
// baseline sent the library's very bytes.
//
// Heap growth has a run of its own, the library and the minimal baseline side by side with the C
// library's per-thread cache of freed blocks turned off: mallinfo2 counts blocks in that cache as
// in use, so with it on the figure wanders by a few KiB between any two marks, and with it off
// the CPU figures would not be the library's as it runs. Not thread-safe.
#pragma once

#include <string>
#include <vector>

#include "BenchContext.h"
#include "FastServerProcess.h"

namespace mrv::bench {

class ExchangeSection {
 public:
  explicit ExchangeSection(BenchContext& context) : context_(context) {}
  // Records the request the other sections replay too; false when that failed.
  bool capture();
  void run();

 private:
  struct Round {
    ProbeValues library;
    ProbeValues minimal;
    ProbeValues samework;
  };

  bool runRound(int index, FastServerProcess* servers, Round& round);
  // The bytes each server last received are the recorded request's.
  bool sameRequests(FastServerProcess* servers, int count);
  void report(const std::vector<Round>& rounds);
  void measureHeap(FastServerProcess* servers);

  BenchContext& context_;
  std::string recorded_;
  bool sameBytes_ = true;
};

}  // namespace mrv::bench
