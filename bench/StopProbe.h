// Probe "stop": while the bench server holds the library's long-poll, mrvStrUpdateFinish;
// measured until the worker's last step (it gives its engine module back: avldrCloseModule).
// Then mrvStrGetStatus must say inactive, and mrvStrUpdate starts the next sample. The peer is
// probe "stop-peer": a libcurl long-poll thread told to stop (CurlLongPoll::stop), measured
// until it has released its handles and ended.
#pragma once

#include <string>

#include "ProbeSettings.h"
#include "ProbeValues.h"

namespace mrv::bench {

class StopProbe {
 public:
  static bool run(const ProbeSettings& settings, ProbeValues& values, std::string& error);
  static bool runPeer(const ProbeSettings& settings, ProbeValues& values, std::string& error);
};

}  // namespace mrv::bench
