/*
 * Times two reactions of the library, stopping and reconnecting, next to a libcurl peer doing the
 * same. run() calls measure() once for each reaction, then turns the collected medians into a
 * report row. The two vectors that measure() fills are matched by position, one entry a round, and
 * both measurements use the same pair of vectors in turn.
 */
#include "LatencySection.h"

namespace mrv::bench {

// The servers are started once and serve all rounds, index 0 for the library and 1 for the peer.
// The result is true as soon as one round succeeded; when a server does not start, it is false and
// run() adds no row.
bool LatencySection::measure(const std::string& probe, const std::string& peer,
                             const std::string& prefix, std::vector<double>& library,
                             std::vector<double>& peerTimes) {
  FastServerProcess servers[2];
  for (FastServerProcess& server : servers) {
    if (!context_.startServer(server, probe, true, "", "")) return false;
  }
  for (int round = 0; round < context_.options.rounds; ++round) {
    std::vector<ProbeSettings> settings = {
        context_.settingsFor(probe, servers[0].port(), servers[0].controlPort()),
        context_.settingsFor(peer, servers[1].port(), servers[1].controlPort())};
    std::vector<ProbeOutcome> outcomes;
    const bool ran = context_.runTogether(settings, outcomes);
    // Details are added before the check, so a failed round leaves its values in the report too.
    // Rounds are numbered from 1 there, as in "stop_1".
    context_.report.addDetails(probe + "_" + std::to_string(round + 1), outcomes[0].values);
    context_.report.addDetails(peer + "_" + std::to_string(round + 1), outcomes[1].values);
    // A failed round adds to neither vector, which keeps the pairs aligned: with 5 rounds and one
    // failure, both hold 4 medians.
    if (!ran) continue;
    library.push_back(outcomes[0].values.number(prefix + "_median_ms"));
    peerTimes.push_back(outcomes[1].values.number(prefix + "_median_ms"));
  }
  for (FastServerProcess& server : servers) server.stop();
  return !library.empty();
}

void LatencySection::run() {
  Report& out = context_.report;
  std::vector<double> library, peer;
  if (measure("stop", "stop-peer", "stop", library, peer)) {
    out.describePeer("curl-stop",
                     "a libcurl long-poll thread stopped with curl_multi_wakeup, until it has "
                     "released its handles and ended");
    MetricRow row = RowJudge::paired("stop_ms", "stop during a long-poll: worker ended", "ms",
                                     library, "curl-stop", peer);
    // Only the library's times go to the target; the peer's are there for comparison.
    context_.judge.onMedian(row, library, "< 100 ms", [](double ms) { return ms < 100; });
    out.add(row);
  }
  // measure() appends, so without clearing, the stop times would mix with the connect times.
  library.clear();
  peer.clear();
  if (measure("connect", "connect-peer", "connect", library, peer)) {
    out.describePeer("curl-connect",
                     "a thread woken from its back-off wait that sends the request on new "
                     "libcurl handles");
    MetricRow row = RowJudge::paired("connect_ms", "connect during back-off: request at server",
                                     "ms", library, "curl-connect", peer);
    context_.judge.onMedian(row, library, "< 50 ms", [](double ms) { return ms < 50; });
    out.add(row);
  }
}

}  // namespace mrv::bench
