// Probe "fleet": `fleetSize` long-polling clients (FleetClients) held by one server, the
// reference server or the bench's own (FleetServer). Reports how many the server held (it gets
// a bounded time, and less once the count stops growing), its threads and resident size per
// held client, how long its admin (or control) interface took to answer while they were held,
// and `samples` fan-outs: from just before a pulse was published until the last client had its
// answer. The descriptor limit of this process is raised to its hard limit.
#pragma once

#include <string>

#include "FleetClients.h"
#include "FleetServer.h"
#include "ProbeSettings.h"
#include "ProbeValues.h"

namespace mrv::bench {

class FleetProbe {
 public:
  static bool run(const ProbeSettings& settings, ProbeValues& values, std::string& error);

 private:
  // Pumps until the server holds the whole fleet; the most it held, -1 when it never said.
  static int64_t awaitHeld(FleetClients& clients, FleetServer& server, int size);
  static void measureAdmin(FleetServer& server, ProbeValues& values);
  // Milliseconds until every client had its answer; negative when not all did in time.
  static double fanOut(FleetClients& clients, FleetServer& server, const ProbeSettings& settings);
};

}  // namespace mrv::bench
