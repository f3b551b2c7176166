// Probe "connect": the bench server answers the held long-poll with HTTP 503, so the library
// fails the exchange and backs off (a minute or more); once the status callback has said 0 and
// the worker waits, mrvStrConnect. Measured until the server has the next request (its arrival
// time). A connect that finds the worker not yet waiting is lost: it is repeated after a second,
// and the time counts from the last call. The peer is probe "connect-peer": a thread that waits
// out its back-off on a condition variable and, woken, makes new libcurl handles and sends the
// request (CurlLongPoll).
#pragma once

#include <string>

#include "LibrarySession.h"
#include "ProbeSettings.h"
#include "ProbeValues.h"
#include "ServerControl.h"

namespace mrv::bench {

class ConnectProbe {
 public:
  static bool run(const ProbeSettings& settings, ProbeValues& values, std::string& error);
  static bool runPeer(const ProbeSettings& settings, ProbeValues& values, std::string& error);

 private:
  // The held request gets HTTP 503; until the status callback said 0.
  static bool backOff(ServerControl& control, std::string& error);
  // mrvStrConnect until a request arrives: the milliseconds from the last call.
  static bool connectOnce(LibrarySession& session, ServerControl& control, double& time,
                          int& repeats, std::string& error);
};

}  // namespace mrv::bench
