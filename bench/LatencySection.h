// The stop and connect measurements of `mrv-bench run`: in every round the library's probe and
// its peer at the same time, each against a bench server of its own that holds every request.
//   stop     mrvStrUpdateFinish during a long-poll until the worker ended (probe "stop"), against
//            a libcurl long-poll thread stopped with curl_multi_wakeup (probe "stop-peer")
//   connect  mrvStrConnect during the back-off after an HTTP 503 until the server had the next
//            request (probe "connect"), against a thread woken from its back-off that sends the
//            request on new handles (probe "connect-peer")
// Not thread-safe.
#pragma once

#include <string>

#include "BenchContext.h"

namespace mrv::bench {

class LatencySection {
 public:
  explicit LatencySection(BenchContext& context) : context_(context) {}
  void run();

 private:
  // Rounds of `probe` and `peer` side by side; the per-round medians of `prefix`_median_ms.
  bool measure(const std::string& probe, const std::string& peer, const std::string& prefix,
               std::vector<double>& library, std::vector<double>& peerTimes);

  BenchContext& context_;
};

}  // namespace mrv::bench
