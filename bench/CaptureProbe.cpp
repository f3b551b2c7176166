/*
 * Records one real request of the library for later replay, in three steps: wait for a set number
 * of exchanges, finish the session, then ask the server over its control port for the last request
 * it kept.
 */
#include "CaptureProbe.h"

#include <fstream>

#include "EngineTap.h"
#include "HttpStream.h"
#include "LibrarySession.h"
#include "ProbeSteps.h"
#include "ServerControl.h"

namespace mrv::bench {
namespace {

// The first exchanges differ (the ciid is not yet known): a later one is kept.
constexpr uint64_t kExchanges = 5;

}  // namespace

bool CaptureProbe::run(const ProbeSettings& settings, ProbeValues& values, std::string& error) {
  LibrarySession session(settings);
  // Armed before the library starts, so the awaited exchange cannot slip by unnoticed.
  EngineTap::instance().exchanges().arm({kExchanges});
  if (!ProbeSteps::openAndStart(session, settings.port, error)) return false;
  UsageSample reached;
  if (!EngineTap::instance().exchanges().wait(0, ProbeSteps::kEventWait, reached)) {
    error = "the library did not make " + std::to_string(kExchanges) + " exchanges";
    return false;
  }
  if (!ProbeSteps::finish(session, error)) return false;
  ServerControl control;
  std::string request;
  if (!control.open(settings.controlPort, error) || !control.lastRequest(request)) {
    // open() fills in error itself; lastRequest() has no error argument, so its failure gets a
    // text here.
    if (error.empty()) error = "the server kept no request";
    return false;
  }
  std::ofstream(settings.requestFile, std::ios::binary) << request;
  const std::string line = HttpStream::startLine(request);
  // For "GET /ab HTTP/1.1" targetStart is 4 and the last space is at 7, so the method is "GET" and
  // the target has 3 bytes.
  const size_t targetStart = line.find(' ') + 1;
  values.set("method", line.substr(0, targetStart - 1));
  values.set("target_bytes", static_cast<double>(line.rfind(' ') - targetStart));
  values.set("request_bytes", static_cast<double>(request.size()));
  return true;
}

}  // namespace mrv::bench
