// Steps several probes share: starting the library's session against the server, waiting for
// the worker to end, waiting for a held request, and turning nanosecond spans into
// milliseconds. Stateless; called from the probe's main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "LibrarySession.h"
#include "ProbeValues.h"
#include "ServerControl.h"

namespace mrv::bench {

class ProbeSteps {
 public:
  static constexpr std::chrono::milliseconds kEventWait{10000};
  // After a request is held: the client is done with it and back in its wait, so what is
  // measured next starts from a client at rest.
  static constexpr std::chrono::milliseconds kSettle{20};

  // open() for the server at `port`, then start(); false with `error`.
  static bool openAndStart(LibrarySession& session, int port, std::string& error);
  // The time the worker gave back its engine module: close number `index` (0-based).
  static bool awaitWorkerEnd(size_t index, int64_t& ns, std::string& error);
  // mrvStrUpdateFinish, then awaitWorkerEnd for the close that follows.
  static bool finish(LibrarySession& session, std::string& error);
  // Until the server holds a request, then kSettle; false with `error`.
  static bool awaitHeldAndSettle(ServerControl& control, std::string& error);
  static double milliseconds(int64_t fromNs, int64_t toNs);
  // `prefix`_ms (every time), `prefix`_median_ms, `prefix`_p90_ms and `prefix`_max_ms.
  static void reportTimes(const std::string& prefix, const std::vector<double>& times,
                          ProbeValues& values);
};

}  // namespace mrv::bench
