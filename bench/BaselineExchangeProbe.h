// Probes "minimal" and "samework": a baseline (BaselineClient, options set once or the same
// work per exchange as the library) replaying the recorded request against a server that
// answers at once; the same figures as the library's probe, measured alike (ExchangeWindow).
// With `linger` the loop goes on after the values are out, until the driver says stop.
#pragma once

#include <string>

#include "BaselineClient.h"
#include "ProbeSettings.h"
#include "ProbeValues.h"

namespace mrv::bench {

class BaselineExchangeProbe {
 public:
  static bool run(const ProbeSettings& settings, ProbeValues& values, std::string& error);
  // The request the capture probe recorded; false with `error`.
  static bool readRequest(const std::string& file, RecordedRequest& request, std::string& error);
};

}  // namespace mrv::bench
