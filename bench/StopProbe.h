// Probe "stop": while the server holds the library's long-poll, mrvStrUpdateFinish; measured
// until the worker's last step (it gives its engine module back: avldrCloseModule). Then
// mrvStrGetStatus must say inactive, and mrvStrUpdate starts the next round. `samples` rounds.
// Reports every stop time, the time until the status callback said 0, and how many rounds
// ended inactive.
#pragma once

#include <string>
#include <vector>

#include "AdminClient.h"
#include "LibrarySession.h"
#include "ProbeSettings.h"
#include "ProbeValues.h"

namespace mrv::bench {

class StopProbe {
 public:
  static bool run(const ProbeSettings& settings, ProbeValues& values, std::string& error);

 private:
  struct Timings {
    std::vector<double> ended;
    std::vector<double> told;
    int inactive = 0;
  };

  static bool stopOne(LibrarySession& session, AdminClient& admin, int index, Timings& timings,
                      std::string& error);
};

}  // namespace mrv::bench
