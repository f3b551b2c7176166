/*
 * Times how long a held long-poll takes to end once told to stop, for the library in run() and for
 * a libcurl thread in runPeer(). Each sample waits until the server holds the request, takes the
 * time, stops the poll and takes the end from the worker's side. Both report under the name
 * "stop".
 */
#include "StopProbe.h"

#include <thread>
#include <vector>

#include "BaselineExchangeProbe.h"
#include "CurlLongPoll.h"
#include "EngineTap.h"
#include "LibrarySession.h"
#include "ProbeSteps.h"
#include "ProcessUsage.h"

namespace mrv::bench {

bool StopProbe::run(const ProbeSettings& settings, ProbeValues& values, std::string& error) {
  LibrarySession session(settings);
  ServerControl control;
  if (!control.open(settings.controlPort, error) ||
      !ProbeSteps::openAndStart(session, settings.port, error)) {
    return false;
  }
  std::vector<double> times;
  int inactive = 0;
  for (int index = 0; index < settings.samples; ++index) {
    // openAndStart() has already started sample 0, so only later samples start the library again.
    if (index > 0 && session.start() != 0) {
      error = "mrvStrUpdate did not start sample " + std::to_string(index);
      return false;
    }
    if (!ProbeSteps::awaitHeldAndSettle(control, error)) return false;
    // Counted before finish(), because the worker's close may come at any moment after it; the old
    // count lets the wait tell the new close from earlier ones.
    const size_t closes = EngineTap::instance().closes().size();
    const int64_t start = ProcessUsage::monotonicNs();
    session.finish();
    int64_t ended = 0;
    if (!ProbeSteps::awaitWorkerEnd(closes, ended, error)) return false;
    times.push_back(ProbeSteps::milliseconds(start, ended));
    if (session.active() == 0) ++inactive;
  }
  ProbeSteps::reportTimes("stop", times, values);
  values.set("samples_inactive", inactive);
  return true;
}

bool StopProbe::runPeer(const ProbeSettings& settings, ProbeValues& values, std::string& error) {
  RecordedRequest request;
  ServerControl control;
  if (!BaselineExchangeProbe::readRequest(settings.requestFile, request, error) ||
      !control.open(settings.controlPort, error)) {
    return false;
  }
  // libcurl takes proxy settings from the environment, so this comes before the first transfer
  // thread exists.
  LibrarySession::clearProxyVariables();
  std::vector<double> times;
  for (int index = 0; index < settings.samples; ++index) {
    CurlLongPoll poll(settings.port, request);
    int64_t ended = 0;
    std::thread worker([&] {
      poll.run();
      // Taken in the worker, so the time to join the thread is not included. The join also makes
      // this plain variable readable afterwards without a lock.
      ended = ProcessUsage::monotonicNs();
    });
    const bool held = ProbeSteps::awaitHeldAndSettle(control, error);
    const int64_t start = ProcessUsage::monotonicNs();
    poll.stop();
    worker.join();
    // A failed wait is acted on only after stop and join: destroying a joinable std::thread would
    // terminate the program.
    if (!held) return false;
    times.push_back(ProbeSteps::milliseconds(start, ended));
  }
  ProbeSteps::reportTimes("stop", times, values);
  return true;
}

}  // namespace mrv::bench
