// Probe "library": the library's session against a server that answers every request at once;
// exchanges per second, CPU time and heap from exchange `firstMark` to `lastMark`, sampled on
// the exchange thread at the marks (ExchangeWindow). With `linger` the session goes on
// exchanging after the values are out, until the driver says stop.
#pragma once

#include <string>

#include "ProbeSettings.h"
#include "ProbeValues.h"

namespace mrv::bench {

class LibraryExchangeProbe {
 public:
  static bool run(const ProbeSettings& settings, ProbeValues& values, std::string& error);
};

}  // namespace mrv::bench
