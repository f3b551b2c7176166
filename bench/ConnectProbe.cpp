#include "ConnectProbe.h"

#include <thread>

#include "ProbeSteps.h"
#include "ProcessUsage.h"

namespace mrv::bench {
namespace {

// After the callback said 0: the worker has gone into its back-off wait.
constexpr auto kSettle = std::chrono::milliseconds(100);
constexpr auto kConnectWait = std::chrono::milliseconds(1000);
constexpr int kConnectCalls = 5;
constexpr auto kPoll = std::chrono::microseconds(200);

}  // namespace

bool ConnectProbe::backOff(AdminClient& admin, std::string& error) {
  const size_t told = LibrarySession::disconnected().size();
  int64_t toldAt = 0;
  if (!admin.order("http 503") ||
      !LibrarySession::disconnected().wait(told, ProbeSteps::kEventWait, toldAt)) {
    error = "the library did not back off after an HTTP 503";
    return false;
  }
  std::this_thread::sleep_for(kSettle);
  return true;
}

bool ConnectProbe::connectOne(LibrarySession& session, AdminClient& admin, Timings& timings,
                              std::string& error) {
  ServerCounts before;
  if (!admin.status(before)) {
    error = "the server's admin interface did not answer";
    return false;
  }
  const auto arrived = [&](const ServerCounts& now) { return now.requests > before.requests; };
  for (int call = 0; call < kConnectCalls; ++call) {
    const int64_t start = ProcessUsage::monotonicNs();
    session.connect();
    ServerCounts seen;
    if (admin.waitUntil(arrived, kConnectWait, seen, kPoll)) {
      timings.arrived.push_back(ProbeSteps::milliseconds(start, ProcessUsage::monotonicNs()));
      timings.repeats += call;
      return true;
    }
  }
  error = "no request reached the server after mrvStrConnect";
  return false;
}

bool ConnectProbe::run(const ProbeSettings& settings, ProbeValues& values, std::string& error) {
  Timings timings;
  const auto round = [&](LibrarySession& session, AdminClient& admin, int index,
                         std::string& fault) {
    return ProbeSteps::awaitHeld(admin, index + 1, 1, fault) && backOff(admin, fault) &&
           connectOne(session, admin, timings, fault);
  };
  if (!ProbeSteps::runRounds(settings, round, error)) return false;
  ProbeSteps::reportTimes("connect", timings.arrived, values);
  values.set("connect_repeated", static_cast<double>(timings.repeats));
  return true;
}

}  // namespace mrv::bench
