/*
 * Compares the library with two baseline clients that replay the same recorded request. capture()
 * has to come first, since it fills recorded_, which run() requires and sameRequests() compares
 * with what the servers received. run() keeps the same three servers for all rounds, collects the
 * complete ones, hands them to report() and then uses two of the servers again for the heap run.
 */
#include "ExchangeSection.h"

#include <cmath>
#include <iostream>

#include "BenchPaths.h"
#include "ServerControl.h"

namespace mrv::bench {
namespace {

// The order is a contract: side 0, 1 or 2 picks the probe name, the server and the field of Round,
// and measureHeap() relies on it too.
constexpr int kServers = 3;  // library, minimal, samework
const char* const kProbes[kServers] = {"library", "minimal", "samework"};

std::vector<double> column(const std::vector<ProbeValues>& runs, const std::string& name) {
  // Values stay in round order, so entry i of the library's column and entry i of a peer's come
  // from the same round.
  std::vector<double> values;
  for (const ProbeValues& run : runs) values.push_back(run.number(name));
  return values;
}

}  // namespace

bool ExchangeSection::capture() {
  FastServerProcess server;
  if (!context_.startServer(server, "capture", false, "none")) return false;
  ProbeOutcome outcome;
  std::string error;
  std::cerr << "mrv-bench: probe capture\n";
  const bool ran = context_.runner.run(
      context_.self, context_.settingsFor("capture", server.port(), server.controlPort()), {},
      outcome, error);
  // Stopped before the result is looked at, so the server ends on both paths.
  server.stop();
  if (!ran) {
    context_.report.addFailure("capture", error);
    return false;
  }
  context_.report.addDetails("capture", outcome.values);
  recorded_ = BenchPaths::fileText(context_.requestFile());
  // An empty request file counts as a failure, because there would be nothing to replay or
  // compare.
  return !recorded_.empty();
}

bool ExchangeSection::runRound(int index, FastServerProcess* servers, Round& round) {
  std::vector<ProbeSettings> settings;
  // Who starts first changes from round to round.
  for (int turn = 0; turn < kServers; ++turn) {
    // Round 0 starts sides 0, 1, 2; round 1 starts 1, 2, 0; round 2 starts 2, 0, 1. The outcomes
    // are read by turn, so the loop below needs the same formula to get back to the side.
    const int side = (turn + index) % kServers;
    ProbeSettings one =
        context_.settingsFor(kProbes[side], servers[side].port(), servers[side].controlPort());
    one.linger = true;
    settings.push_back(one);
  }
  std::vector<ProbeOutcome> outcomes;
  const bool ran = context_.runTogether(settings, outcomes);
  for (int turn = 0; turn < kServers; ++turn) {
    const int side = (turn + index) % kServers;
    ProbeValues& values = side == 0 ? round.library : side == 1 ? round.minimal : round.samework;
    values = outcomes[static_cast<size_t>(turn)].values;
    context_.report.addDetails(std::string(kProbes[side]) + "_" + std::to_string(index + 1),
                               values);
  }
  // The servers are asked only after a good run, so a failed round leaves sameBytes_ as it was.
  return ran && sameRequests(servers, kServers);
}

// The return value says only whether the requests could be read. A difference in the bytes goes
// into sameBytes_, which stays false from then on; such a round still counts for the timing rows.
bool ExchangeSection::sameRequests(FastServerProcess* servers, int count) {
  for (int i = 0; i < count; ++i) {
    ServerControl control;
    std::string request;
    std::string error;
    if (!control.open(servers[i].controlPort(), error) || !control.lastRequest(request)) {
      context_.report.addFailure("exchanges", "cannot read a server's last request");
      return false;
    }
    sameBytes_ = sameBytes_ && request == recorded_;
  }
  return true;
}

void ExchangeSection::run() {
  if (recorded_.empty()) return;
  FastServerProcess servers[kServers];
  for (FastServerProcess& server : servers) {
    if (!context_.startServer(server, "exchanges", false, "none")) return;
  }
  std::vector<Round> rounds;
  for (int index = 0; index < context_.options.rounds; ++index) {
    Round round;
    // Only whole rounds count, so the three runs of a round ran side by side.
    if (runRound(index, servers, round)) rounds.push_back(round);
  }
  if (!rounds.empty()) report(rounds);
  // Needs the servers still up, and runs even when no round was complete.
  measureHeap(servers);
  for (FastServerProcess& server : servers) server.stop();
}

// Needs at least one round, as the request size is taken from the first one.
void ExchangeSection::report(const std::vector<Round>& rounds) {
  std::vector<ProbeValues> library, minimal, samework;
  for (const Round& round : rounds) {
    library.push_back(round.library);
    minimal.push_back(round.minimal);
    samework.push_back(round.samework);
  }
  Report& out = context_.report;
  const RowJudge& judge = context_.judge;
  out.describePeer("curl-samework",
                   "libcurl multi loop doing the library's libcurl work per exchange: URL, Host "
                   "header, header list and every option set again, kept-socket check, 256 KiB "
                   "receive buffer, Via header callback; the same request bytes");
  out.describePeer("curl-once",
                   "minimal libcurl multi loop, every option set once, the same request bytes");
  const std::string cpu = "cpu_us_per_exchange";
  MetricRow row = RowJudge::paired("cpu_us_per_exchange_samework", "CPU per exchange", "us",
                                   column(library, cpu), "curl-samework", column(samework, cpu));
  // CPU ratios are bounded from above and the rate ratio below from beneath, since less CPU and
  // more exchanges are the better results.
  judge.onRatio(row, "ratio <= 1.10", [](double ratio) { return ratio <= 1.10; });
  out.add(row);
  row = RowJudge::paired("cpu_us_per_exchange_minimal", "CPU per exchange", "us",
                         column(library, cpu), "curl-once", column(minimal, cpu));
  judge.onRatio(row, "ratio <= 1.25", [](double ratio) { return ratio <= 1.25; });
  out.add(row);
  const std::string rate = "exchanges_per_second";
  row = RowJudge::paired("exchanges_per_second", "exchanges per second, run side by side", "1/s",
                         column(library, rate), "curl-once", column(minimal, rate));
  judge.onRatio(row, "ratio >= 0.90", [](double ratio) { return ratio >= 0.90; });
  out.add(row);
  out.add(RowJudge::paired("exchanges_per_second_samework",
                           "exchanges per second, run side by side", "1/s", column(library, rate),
                           "curl-samework", column(samework, rate)));
  row = RowJudge::paired("request_bytes", "request size", "bytes",
                         {static_cast<double>(recorded_.size())}, "curl-samework",
                         {samework.front().number("request_bytes")});
  row.target = "same bytes";
  // The verdict rests on the compared contents and not on the two sizes, since requests of equal
  // length can still differ.
  row.verdict = sameBytes_ ? Verdict::kPass : Verdict::kFail;
  if (!sameBytes_) row.note = "a last request at a server differed from the recorded one";
  out.add(row);
}

void ExchangeSection::measureHeap(FastServerProcess* servers) {
  std::vector<ProbeSettings> settings = {
      context_.settingsFor("library", servers[0].port(), servers[0].controlPort()),
      context_.settingsFor("minimal", servers[1].port(), servers[1].controlPort())};
  std::vector<ProbeOutcome> outcomes;
  // glibc reads its tunables when a process starts, so the setting has to be in the probes'
  // environment from the beginning.
  if (!context_.runTogether(settings, outcomes, {"GLIBC_TUNABLES=glibc.malloc.tcache_count=0"})) {
    return;
  }
  context_.report.addDetails("library_heap", outcomes[0].values);
  context_.report.addDetails("minimal_heap", outcomes[1].values);
  const std::vector<double> library = {outcomes[0].values.number("heap_growth_bytes")};
  const std::string name = "heap growth, exchange " + std::to_string(context_.options.firstMark) +
                           " to " + std::to_string(context_.options.lastMark);
  MetricRow row = RowJudge::paired("heap_growth_bytes", name, "bytes", library, "curl-once",
                                   {outcomes[1].values.number("heap_growth_bytes")});
  // Judged on the library's own growth alone: 0 or a shrinking heap, say -4096, meets the target,
  // while growth of 16 bytes does not.
  RowJudge::onWorst(row, library, "0", [](double bytes) { return bytes <= 0; });
  // A quotient of two growths near zero would say nothing.
  row.ratio = std::nan("");  // against a peer that does not grow either
  row.spread = std::nan("");
  context_.report.add(row);
}

}  // namespace mrv::bench
