#include "PulseProbe.h"

#include <thread>

#include "EngineTap.h"
#include "LibrarySession.h"
#include "ProbeSteps.h"
#include "ProcessUsage.h"
#include "Samples.h"

namespace mrv::bench {
namespace {

constexpr size_t kPulseBytes = 256;
// After the hold began: the worker is done with the request it just sent.
constexpr auto kSettle = std::chrono::milliseconds(20);

std::string pulseBytes(int index) {
  std::string pulse = "bench pulse " + std::to_string(index) + " ";
  pulse.resize(kPulseBytes, '.');
  return pulse;
}

}  // namespace

bool PulseProbe::deliverOne(AdminClient& admin, int index, Timings& timings, std::string& error) {
  if (!ProbeSteps::awaitHeld(admin, index + 1, 1, error)) return false;
  std::this_thread::sleep_for(kSettle);
  const int64_t start = ProcessUsage::monotonicNs();
  if (!admin.publish(pulseBytes(index))) {
    error = "the server refused to publish";
    return false;
  }
  const int64_t published = ProcessUsage::monotonicNs();
  int64_t entered = 0;
  int64_t stored = 0;
  const size_t pulse = static_cast<size_t>(index);
  if (!EngineTap::instance().pulsesStored().wait(pulse, ProbeSteps::kEventWait, stored) ||
      !EngineTap::instance().pulsesEntered().wait(pulse, ProbeSteps::kEventWait, entered)) {
    error = "pulse " + std::to_string(index) + " did not reach the engine";
    return false;
  }
  timings.stored.push_back(ProbeSteps::milliseconds(start, stored));
  timings.entered.push_back(ProbeSteps::milliseconds(start, entered));
  timings.publish.push_back(ProbeSteps::milliseconds(start, published));
  return true;
}

bool PulseProbe::run(const ProbeSettings& settings, ProbeValues& values, std::string& error) {
  Timings timings;
  const auto round = [&](LibrarySession&, AdminClient& admin, int index, std::string& fault) {
    return deliverOne(admin, index, timings, fault);
  };
  if (!ProbeSteps::runRounds(settings, round, error)) return false;
  ProbeSteps::reportTimes("delivery", timings.stored, values);
  values.set("engine_called_median_ms", Samples::median(timings.entered));
  values.set("publish_request_median_ms", Samples::median(timings.publish));
  values.set("pulse_bytes", static_cast<double>(kPulseBytes));
  return true;
}

}  // namespace mrv::bench
