// Steps several probes share: starting the library's session against the server, waiting for
// the worker to end, waiting for a long-poll, and turning nanosecond spans into milliseconds.
// Stateless; called from the probe's main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "AdminClient.h"
#include "LibrarySession.h"
#include "ProbeValues.h"

namespace mrv::bench {

class ProbeSteps {
 public:
  static constexpr std::chrono::milliseconds kEventWait{10000};
  using Round = std::function<bool(LibrarySession&, AdminClient&, int index, std::string&)>;

  // A session against the server at settings.port, then `samples` rounds; false with `error`
  // at the first round that fails.
  static bool runRounds(const ProbeSettings& settings, const Round& round, std::string& error);

  // open() for the server at `port`, then start(); false with `error`.
  static bool openAndStart(LibrarySession& session, int port, std::string& error);
  // The time the worker gave back its engine module: close number `index` (0-based).
  static bool awaitWorkerEnd(size_t index, int64_t& ns, std::string& error);
  // mrvStrUpdateFinish, then awaitWorkerEnd for the close that follows.
  static bool finish(LibrarySession& session, std::string& error);
  // The server has had `requests` requests and holds `held`; false with `error`.
  static bool awaitHeld(AdminClient& admin, int64_t requests, int64_t held, std::string& error);
  static double milliseconds(int64_t fromNs, int64_t toNs);
  // `prefix`_ms (every time), `prefix`_median_ms, `prefix`_p90_ms and `prefix`_max_ms.
  static void reportTimes(const std::string& prefix, const std::vector<double>& times,
                          ProbeValues& values);
};

}  // namespace mrv::bench
