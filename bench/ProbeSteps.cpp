/*
 * Waits and reports that probes share, built on the events of EngineTap and on the server's
 * control connection. A probe opens its session, measures, then calls finish(), which waits for
 * the worker's engine module to close. The waits have a limit and then return false with `error`
 * set, so a probe can hand the failure straight on.
 */
#include "ProbeSteps.h"

#include <thread>

#include "EngineTap.h"
#include "Samples.h"

namespace mrv::bench {

bool ProbeSteps::openAndStart(LibrarySession& session, int port, std::string& error) {
  if (!session.open(port, error)) return false;
  const int32_t result = session.start();
  if (result != 0) error = "mrvStrUpdate gave " + std::to_string(result);
  return result == 0;
}

bool ProbeSteps::awaitWorkerEnd(size_t index, int64_t& ns, std::string& error) {
  if (EngineTap::instance().closes().wait(index, kEventWait, ns)) return true;
  error = "the worker did not end (no engine module closed)";
  return false;
}

bool ProbeSteps::finish(LibrarySession& session, std::string& error) {
  // Read before session.finish(), as the worker may close its module during that call: with 2
  // closes so far, the one to wait for has index 2.
  const size_t closes = EngineTap::instance().closes().size();
  session.finish();
  int64_t ended = 0;
  return awaitWorkerEnd(closes, ended, error);
}

bool ProbeSteps::awaitHeldAndSettle(ServerControl& control, std::string& error) {
  if (!control.awaitHeld(1, kEventWait)) {
    error = "the server got no request to hold";
    return false;
  }
  std::this_thread::sleep_for(kSettle);
  return true;
}

double ProbeSteps::milliseconds(int64_t fromNs, int64_t toNs) {
  return static_cast<double>(toNs - fromNs) / 1e6;
}

// PulseSection picks its columns by these full names, so a changed suffix here would turn them
// into NaN there.
void ProbeSteps::reportTimes(const std::string& prefix, const std::vector<double>& times,
                             ProbeValues& values) {
  values.setList(prefix + "_ms", times);
  values.set(prefix + "_median_ms", Samples::median(times));
  values.set(prefix + "_p90_ms", Samples::percentile(times, 0.9));
  values.set(prefix + "_max_ms", Samples::maximum(times));
}

}  // namespace mrv::bench
