#include "CaptureProbe.h"

#include <fstream>

#include "CaptureRelay.h"
#include "EngineTap.h"
#include "HttpStream.h"
#include "LibrarySession.h"
#include "ProbeSteps.h"

namespace mrv::bench {
namespace {

// The first exchanges differ (the server hands out the client id): the last one is kept.
constexpr uint64_t kExchanges = 5;

}  // namespace

bool CaptureProbe::run(const ProbeSettings& settings, ProbeValues& values, std::string& error) {
  CaptureRelay relay(settings.port);
  if (!relay.start(error)) return false;
  LibrarySession session(settings);
  EngineTap::instance().exchanges().arm({kExchanges});
  if (!ProbeSteps::openAndStart(session, relay.port(), error)) return false;
  UsageSample reached;
  if (!EngineTap::instance().exchanges().wait(0, ProbeSteps::kEventWait, reached)) {
    error = "the library did not make " + std::to_string(kExchanges) + " exchanges";
    return false;
  }
  if (!ProbeSteps::finish(session, error)) return false;
  relay.stop();
  return keepLast(relay.toServer(), relay.toClient(), settings.requestFile, values, error);
}

bool CaptureProbe::keepLast(const std::string& toServer, const std::string& toClient,
                            const std::string& file, ProbeValues& values, std::string& error) {
  const std::vector<std::string> requests = HttpStream::messages(toServer);
  const std::vector<std::string> responses = HttpStream::messages(toClient);
  if (responses.empty() || requests.size() < responses.size()) {
    error = "the relay saw no complete exchange";
    return false;
  }
  const std::string& request = requests[responses.size() - 1];
  std::ofstream(file, std::ios::binary) << request;
  const std::string line = HttpStream::startLine(request);
  const size_t targetStart = line.find(' ') + 1;
  values.set("method", line.substr(0, targetStart - 1));
  values.set("target_bytes", static_cast<double>(line.rfind(' ') - targetStart));
  values.set("request_bytes", static_cast<double>(request.size()));
  values.set("response_bytes", static_cast<double>(responses.back().size()));
  values.set("exchanges_relayed", static_cast<double>(responses.size()));
  return true;
}

}  // namespace mrv::bench
