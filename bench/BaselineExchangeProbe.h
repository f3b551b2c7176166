// Probe "baseline": BaselineClient replays the request the capture probe recorded, against the
// same server, and is measured over the same window as the library (exchange firstMark to
// exchange lastMark, ExchangeWindow). Reports the request and response sizes libcurl counted.
#pragma once

#include <string>

#include "BaselineClient.h"
#include "ProbeSettings.h"
#include "ProbeValues.h"

namespace mrv::bench {

class BaselineExchangeProbe {
 public:
  static bool run(const ProbeSettings& settings, ProbeValues& values, std::string& error);

 private:
  static bool readRequest(const std::string& file, RecordedRequest& request, std::string& error);
};

}  // namespace mrv::bench
