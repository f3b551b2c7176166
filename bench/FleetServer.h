// The server side of the fleet probe, whichever server it is: the reference server through its
// admin interface (prefix /admin on the update port), or mrv-bench-server through its control
// port. The held count, a pulse for every held client, and the server's threads and resident
// size (from /proc/PID/status). Not thread-safe: publish() opens a connection of its own, so it
// may run on another thread than the rest.
#pragma once

#include <cstdint>
#include <string>

namespace mrv::bench {

class FleetServer {
 public:
  // `controlPort` 0: the reference server at `port`.
  FleetServer(int port, int controlPort, int pid)
      : port_(port), controlPort_(controlPort), pid_(pid) {}

  // Requests held now; -1 when the server did not answer.
  int64_t held();
  // A pulse of `bytes` bytes for every client; false when the server refused.
  bool publish(int bytes) const;
  // From /proc: threads and VmRSS; -1 when unreadable.
  int64_t threads() const;
  int64_t residentKiB() const;

 private:
  int64_t statusField(const char* name) const;

  const int port_;
  const int controlPort_;
  const int pid_;
};

}  // namespace mrv::bench
