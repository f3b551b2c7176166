// The server probes of `mrv-bench run`: for each fleet size, `fleetSize` long-polling clients
// (probe "fleet") held first by the reference server (strupdate-server, with its defaults) and
// then by the bench's own single-threaded epoll server as the peer. Rows: clients held, server
// threads, resident size per held client, the admin interface's answer time while they are
// held, and the time until a published pulse reached the last client (median and worst of the
// fan-outs). The targets are the reference server's. Not thread-safe.
#pragma once

#include <string>

#include "BenchContext.h"

namespace mrv::bench {

class FleetSection {
 public:
  explicit FleetSection(BenchContext& context) : context_(context) {}
  void run();

 private:
  bool measureReference(int size, ProbeValues& values);
  bool measureBenchServer(int size, ProbeValues& values);
  bool runFleet(int size, int port, int controlPort, int pid, ProbeValues& values);
  void report(int size, const ProbeValues& reference, const ProbeValues& peer);

  BenchContext& context_;
};

}  // namespace mrv::bench
