// Probe "pulse": while the bench server holds the library's long-poll, its control port has
// the pulse sent; measured from the server's clock just before it wrote the answer until the
// library called the engine (avscanInsertNewPulse), and until the engine had stored the pulse.
// `samples` pulses, one a long-poll. The peer is probe "bare-read".
#pragma once

#include <string>
#include <vector>

#include "ProbeSettings.h"
#include "ProbeValues.h"
#include "ServerControl.h"

namespace mrv::bench {

class PulseProbe {
 public:
  static bool run(const ProbeSettings& settings, ProbeValues& values, std::string& error);

 private:
  struct Timings {
    std::vector<double> entered;
    std::vector<double> stored;
  };

  static bool deliverOne(ServerControl& control, int index, Timings& timings, std::string& error);
};

}  // namespace mrv::bench
