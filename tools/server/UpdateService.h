// The update server's logic, apart from HTTP: decodes an exchange request, finds or makes the
// client, checks the Echo answer and Proxy report it owes, and answers from, in this order, the
// client's admin orders, its place in the script, its pending pulses, or a long-poll hold that
// ends with the first pulse or order for the client or with QSTAT_NONE when the hold time is
// spent (the client's round_time less the margin, at most the configured hold).
//
// Thread-safe: handle() runs on many HTTP threads at once and blocks while it holds or delays;
// publish(), order() and stop() may be called from any thread and wake the held requests that
// they concern. One lock guards clients, pulses and cursors; answers are built after it is let go.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "protocol/RequestDecoder.h"
#include "server/ClientRegistry.h"
#include "server/Duration.h"
#include "server/ExchangeLog.h"
#include "server/PulseStream.h"
#include "server/ScenarioStep.h"

namespace mrv::server {

struct ServiceSettings {
  int32_t pulseStream = 3;
  int32_t roundTime = 0;       // announced in every response header when above 0
  std::optional<Millis> hold;  // longest hold; none: the client's round_time less the margin
  Millis holdMargin{5000};
};

struct ExchangeRequest {
  std::string method;
  std::string target;
  std::string body;
  std::string peer;    // the client, "address:port", for the log
  std::string server;  // the address:port it reached, for the log
};

struct HttpReply {
  int status = 200;
  std::string contentType = "application/octet-stream";
  std::string body;
};

struct PublishedPulse {
  size_t index = 0;
  int64_t stamp = 0;
  size_t size = 0;
};

struct ServiceStatus {
  size_t clients = 0;
  size_t pulses = 0;
  std::optional<int64_t> lastStamp;
  uint64_t requests = 0;
  uint64_t refused = 0;
  size_t held = 0;
};

class UpdateService {
 public:
  // `log` may be null (logging off); it must outlive the service.
  UpdateService(ServiceSettings settings, std::vector<ScenarioStep> script, JsonLog* log);

  HttpReply handle(const ExchangeRequest& request);

  // `stamp` none: max(now, the last stamp). False with `error` for a stamp before the last.
  bool publish(std::string pulse, const std::string& origin, std::optional<int64_t> stamp,
               PublishedPulse& published, std::string& error);
  // Queues `step` for the client with `ciid`, or for every known client (nullopt). Returns how
  // many clients got it (0: no such client).
  size_t order(const ScenarioStep& step, const std::optional<std::string>& ciid);
  // Ends every hold and delay; requests from now on are answered QSTAT_NONE at once.
  void stop();

  ServiceStatus status() const;
  std::vector<ClientRecord> clients() const;
  const ServiceSettings& settings() const { return settings_; }
  // For tests: wait until at least `count` requests are held, or `count` pulses are
  // published; false on time-out.
  bool waitForHeld(size_t count, Millis timeout) const;
  bool waitForPulses(size_t count, Millis timeout) const;

 private:
  struct Visit;
  struct Decision;

  HttpReply refuse(uint64_t seq, const ExchangeRequest& in, const protocol::DecodedRequest& r);
  Visit admit(const protocol::DecodedRequest& request);
  Decision decide(Visit& visit);
  const ScenarioStep* takeStep(ClientRecord& client, int& jumps, Decision& decision);
  void hold(std::unique_lock<std::mutex>& lock, ClientRecord& client, Millis duration);
  void pause(std::unique_lock<std::mutex>& lock, Millis duration);
  const Pulse* pendingPulse(const ClientRecord& client) const;
  void sendPulse(ClientRecord& client, const Pulse& pulse, Decision& decision);
  void noteExpectations(ClientRecord& client, const ScenarioStep& step);
  HttpReply build(const Visit& visit, const Decision& decision) const;
  Millis holdTime(const wire::StrUpyRequestHeader& header) const;
  std::string echoCheck(ClientRecord& client, const protocol::DecodedRequest& request);
  std::string proxyCheck(ClientRecord& client, const protocol::DecodedRequest& request);

  const ServiceSettings settings_;
  const std::vector<ScenarioStep> script_;
  const ExchangeLog log_;
  const protocol::RequestDecoder decoder_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;  // pulses, orders, stop
  mutable std::condition_variable heldChanged_;
  ClientRegistry registry_;
  PulseStream stream_;
  size_t held_ = 0;
  bool stopping_ = false;
  std::atomic<uint64_t> sequence_{0};
  std::atomic<uint64_t> refused_{0};
};

}  // namespace mrv::server
