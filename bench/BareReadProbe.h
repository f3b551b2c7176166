// Probe "bare-read", the peer of "pulse": the recorded request written on a plain socket to the
// bench server, which holds it; a thread blocked in read() takes the whole answer when the
// pulse comes. Measured from the server's clock just before it wrote until the whole answer was
// read. `samples` pulses, one a request, on one connection.
#pragma once

#include <string>

#include "ProbeSettings.h"
#include "ProbeValues.h"

namespace mrv::bench {

class BareReadProbe {
 public:
  static bool run(const ProbeSettings& settings, ProbeValues& values, std::string& error);
};

}  // namespace mrv::bench
