// The pulse measurements of `mrv-bench run`.
//   latency  in every round the library (probe "pulse") and a bare socket read (probe
//            "bare-read") at the same time, each held by a bench server of its own that sends
//            the pulse when told; from the server's write until the engine was called (and until
//            it had stored the pulse), against until the bare read had the whole answer
//   rate     with the work folder on disk and on tmpfs: the library against a server that
//            answers every request with a pulse (probe "pulse-rate"), and a loop that writes and
//            fsyncs one file per pulse in the same folder (probe "fsync-loop"); these two take
//            turns, as they would share the disk's journal if run at once
// Not thread-safe.
#pragma once

#include <string>
#include <vector>

#include "BenchContext.h"

namespace mrv::bench {

class PulseSection {
 public:
  explicit PulseSection(BenchContext& context) : context_(context) {}
  void run();

 private:
  void measureLatency();
  // `where` is "disk" or "tmpfs"; `folder` the work folder there.
  void measureRate(const std::string& where, const std::string& folder);
  bool runRate(int port, const std::string& probe, const std::string& folder, ProbeValues& values);
  void reportRate(const std::string& where, const std::vector<ProbeValues>& library,
                  const std::vector<ProbeValues>& loop);

  BenchContext& context_;
};

}  // namespace mrv::bench
