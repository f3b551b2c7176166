// The measurements of `mrv-bench run` made on the bench's minimal host programs, each against
// a bench server of its own that holds every request, the library's host and its libcurl peer
// side by side:
//   start-up  from InitializeStrUpdate (the library already loaded) until the server has the
//             first request, against curl_global_init until the server has the request
//   idle      one held long-poll watched for `idleSeconds`, in `rounds` windows: CPU time and
//             wake-ups (voluntary context switches) a second; then resident size and PSS, the
//             libcurl peer being a process that holds only libcurl and its long-poll
// Not thread-safe.
#pragma once

#include <string>
#include <vector>

#include "BenchContext.h"
#include "HostProcess.h"

namespace mrv::bench {

class HostSection {
 public:
  explicit HostSection(BenchContext& context) : context_(context) {}
  void run();

 private:
  struct Pair {
    FastServerProcess servers[2];  // library's, libcurl's
    HostProcess hosts[2];
  };

  bool startServers(Pair& pair, const std::string& tag);
  // Both hosts started; false (noted) when one did not start. The library's product folders are
  // new, below the work folder.
  bool startHosts(Pair& pair, const std::string& tag);
  void measureStartUp();
  // One start-up of each; the milliseconds until each server had its first request.
  bool startOnce(Pair& pair, double& library, double& curl, double& load);
  void measureIdle();
  void reportIdle(const std::vector<HostSample> (&samples)[2], const HostMemory (&memory)[2],
                  int64_t quietRequests);

  BenchContext& context_;
};

}  // namespace mrv::bench
