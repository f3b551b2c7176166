// What the server keeps about one client (one ciid). Shared by ClientRegistry and the exchanges
// of the client in flight (a forgotten client's record lives on until they end); read and
// written only under the UpdateService lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "server/Duration.h"

#include "server/ScenarioStep.h"

namespace mrv::server {

struct ClientRecord {
  std::string ciid;
  std::string guid;
  bool confirmed = false;              // the client has sent its ciid back at least once
  size_t cursor = 0;                   // next script step
  std::deque<ScenarioStep> orders;     // admin orders, answered before the script
  std::map<int32_t, int64_t> streams;  // id -> time_stamp, as last reported in qstats
  std::optional<size_t> lastPulse;     // index of the pulse last sent
  std::optional<uint8_t> expectedXor;  // an Echo was sent; its answer is due
  bool proxyDue = false;               // a Proxy was sent; its report is due
  uint64_t requests = 0;
  uint64_t echoPassed = 0;
  uint64_t echoFailed = 0;
  uint64_t proxyReports = 0;
  size_t inFlight = 0;                         // exchanges being answered
  std::chrono::steady_clock::time_point seen;  // last request or answer
};

}  // namespace mrv::server
