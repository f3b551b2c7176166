#include "StopProbe.h"

#include <thread>

#include "EngineTap.h"
#include "ProbeSteps.h"
#include "ProcessUsage.h"
#include "Samples.h"

namespace mrv::bench {
namespace {

constexpr auto kSettle = std::chrono::milliseconds(20);

}  // namespace

bool StopProbe::stopOne(LibrarySession& session, AdminClient& admin, int index, Timings& timings,
                        std::string& error) {
  if (index > 0 && session.start() != 0) {
    error = "mrvStrUpdate did not start round " + std::to_string(index);
    return false;
  }
  // The requests of earlier rounds stay held at the server: round `index` adds one.
  if (!ProbeSteps::awaitHeld(admin, index + 1, index + 1, error)) return false;
  std::this_thread::sleep_for(kSettle);
  const size_t closes = EngineTap::instance().closes().size();
  const size_t told = LibrarySession::disconnected().size();
  const int64_t start = ProcessUsage::monotonicNs();
  session.finish();
  int64_t ended = 0;
  if (!ProbeSteps::awaitWorkerEnd(closes, ended, error)) return false;
  timings.ended.push_back(ProbeSteps::milliseconds(start, ended));
  int64_t toldAt = 0;
  if (LibrarySession::disconnected().wait(told, ProbeSteps::kEventWait, toldAt)) {
    timings.told.push_back(ProbeSteps::milliseconds(start, toldAt));
  }
  if (session.active() == 0) ++timings.inactive;
  return true;
}

bool StopProbe::run(const ProbeSettings& settings, ProbeValues& values, std::string& error) {
  Timings timings;
  const auto round = [&](LibrarySession& session, AdminClient& admin, int index,
                         std::string& fault) {
    return stopOne(session, admin, index, timings, fault);
  };
  if (!ProbeSteps::runRounds(settings, round, error)) return false;
  ProbeSteps::reportTimes("stop", timings.ended, values);
  values.set("callback_zero_median_ms", Samples::median(timings.told));
  values.set("rounds", static_cast<double>(timings.ended.size()));
  values.set("rounds_inactive", static_cast<double>(timings.inactive));
  return true;
}

}  // namespace mrv::bench
