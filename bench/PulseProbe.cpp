/*
 * Measures one pulse at a time: wait until the server holds a request, have it send the pulse,
 * then wait for the engine tap to see that pulse enter and be stored. Each sample adds one time to
 * both lists of Timings, and the first failure ends the probe before anything is reported.
 */
#include "PulseProbe.h"

#include <thread>

#include "EngineTap.h"
#include "LibrarySession.h"
#include "ProbeSteps.h"

namespace mrv::bench {

bool PulseProbe::deliverOne(ServerControl& control, int index, Timings& timings,
                            std::string& error) {
  if (!ProbeSteps::awaitHeldAndSettle(control, error)) return false;
  FanOut sent;
  // Exactly one request may get the pulse, because `index` below numbers the engine's pulses on
  // the basis of one per call.
  if (!control.pulse(sent) || sent.count != 1) {
    error = "the server had no held request to send the pulse to";
    return false;
  }
  int64_t entered = 0;
  int64_t stored = 0;
  const size_t pulse = static_cast<size_t>(index);
  if (!EngineTap::instance().pulsesEntered().wait(pulse, ProbeSteps::kEventWait, entered) ||
      !EngineTap::instance().pulsesStored().wait(pulse, ProbeSteps::kEventWait, stored)) {
    error = "pulse " + std::to_string(index) + " did not reach the engine";
    return false;
  }
  // Both spans start at the server's send time, so stored includes entered. The subtraction needs
  // the server's and the tap's times to come from the same clock.
  timings.entered.push_back(ProbeSteps::milliseconds(sent.firstNs, entered));
  timings.stored.push_back(ProbeSteps::milliseconds(sent.firstNs, stored));
  return true;
}

bool PulseProbe::run(const ProbeSettings& settings, ProbeValues& values, std::string& error) {
  LibrarySession session(settings);
  ServerControl control;
  // The control connection comes first, so a bad control port fails the probe before a session is
  // started.
  if (!control.open(settings.controlPort, error) ||
      !ProbeSteps::openAndStart(session, settings.port, error)) {
    return false;
  }
  Timings timings;
  for (int index = 0; index < settings.samples; ++index) {
    if (!deliverOne(control, index, timings, error)) return false;
  }
  ProbeSteps::reportTimes("delivery", timings.entered, values);
  ProbeSteps::reportTimes("stored", timings.stored, values);
  return ProbeSteps::finish(session, error);
}

}  // namespace mrv::bench
