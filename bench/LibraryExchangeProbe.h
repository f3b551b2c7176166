// Probe "library": the library's session against a server that answers at once. Exchanges are
// counted where the library hands each parsed response to the engine (EngineTap); the window
// runs from exchange firstMark to exchange lastMark. Reports ExchangeWindow's figures, the
// resident sizes at both marks among them.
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
