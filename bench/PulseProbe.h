// Probe "pulse": while the server holds the library's long-poll, a pulse is published through
// the admin interface; measured from just before the publish request is sent until the real
// engine has stored the pulse (avscanInsertNewPulse returned 0). `samples` pulses, one a
// long-poll. Reports every delivery time, the time until the engine was called, and how long
// the admin request itself took.
#pragma once

#include <string>
#include <vector>

#include "AdminClient.h"
#include "ProbeSettings.h"
#include "ProbeValues.h"

namespace mrv::bench {

class PulseProbe {
 public:
  static bool run(const ProbeSettings& settings, ProbeValues& values, std::string& error);

 private:
  struct Timings {
    std::vector<double> stored;
    std::vector<double> entered;
    std::vector<double> publish;
  };

  static bool deliverOne(AdminClient& admin, int index, Timings& timings, std::string& error);
};

}  // namespace mrv::bench
