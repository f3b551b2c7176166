// Probe "connect": the server answers the held long-poll with HTTP 503 (an admin order), so the
// library fails the exchange and backs off (a minute or more); once the status callback has said
// 0 and the worker waits, mrvStrConnect. Measured until the server has received the next request
// (its request counter, asked every 0.2 ms). A connect that finds the worker not yet waiting is
// lost: it is repeated after a second, and the time counts from the last call. `samples` rounds.
#pragma once

#include <string>
#include <vector>

#include "AdminClient.h"
#include "LibrarySession.h"
#include "ProbeSettings.h"
#include "ProbeValues.h"

namespace mrv::bench {

class ConnectProbe {
 public:
  static bool run(const ProbeSettings& settings, ProbeValues& values, std::string& error);

 private:
  struct Timings {
    std::vector<double> arrived;
    int repeats = 0;
  };

  static bool backOff(AdminClient& admin, std::string& error);
  static bool connectOne(LibrarySession& session, AdminClient& admin, Timings& timings,
                         std::string& error);
};

}  // namespace mrv::bench
