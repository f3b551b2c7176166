// The update server's logic, apart from HTTP: decodes an exchange request, finds or makes the
// client, checks the Echo answer and Proxy report it owes, and answers from, in this order, the
// client's admin orders, its place in the script, its pending pulses, or a long-poll hold that
// ends with the first pulse or order for the client or with QSTAT_NONE when the hold time is
// spent (the client's round_time less the margin, at most the configured hold).
//
// Thread-safe, and no thread waits for a held request: handle() answers at once or parks the
// request and hands its answer to the sink later, on the thread that ends the wait (a publish,
// an order, forget, stop(), or the service's one timer thread, which also ends delays and
// forgets idle clients). One lock guards clients, pulses and cursors; answers are built, logged
// and handed over after it is let go.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/RequestDecoder.h"
#include "server/ClientRegistry.h"
#include "server/Duration.h"
#include "server/ExchangeLog.h"
#include "server/PulseStream.h"
#include "server/ScenarioStep.h"
#include "server/ServiceCounters.h"

namespace mrv::server {

struct ServiceSettings {
  int32_t pulseStream = 3;
  int32_t roundTime = 0;       // announced in every response header when above 0
  std::optional<Millis> hold;  // longest hold; none: the client's round_time less the margin
  Millis holdMargin{5000};
  PulseLimits keep;             // published pulses kept
  Millis forgetAfter{3600000};  // clients not seen for so long are forgotten; 0: never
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
  std::string allow;  // the Allow header of a 405
};

// Takes the answer of one request, exactly once.
using ReplySink = std::function<void(HttpReply)>;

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
  size_t pulsesKept = 0;
  size_t pulseBytesKept = 0;
  bool stopping = false;
};

class UpdateService {
 public:
  // `log` may be null (logging off); it must outlive the service.
  UpdateService(ServiceSettings settings, std::vector<ScenarioStep> script, JsonLog* log);
  ~UpdateService();
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  // `done` gets the answer: before handle() returns, or later from another thread.
  void handle(const ExchangeRequest& request, ReplySink done);
  // Waits for the answer (tests).
  HttpReply handle(const ExchangeRequest& request);

  // `stamp` none: max(now, the last stamp). False with `error` for a stamp before the last.
  bool publish(std::string pulse, const std::string& origin, std::optional<int64_t> stamp,
               PublishedPulse& published, std::string& error);
  // Queues `step` for the client with `ciid`, or for every known client (nullopt). Returns how
  // many clients got it (0: no such client).
  size_t order(const ScenarioStep& step, const std::optional<std::string>& ciid);
  // Forgets the client with `ciid`, or every client (nullopt); a request of theirs in flight is
  // still answered. Returns how many were forgotten.
  size_t forget(const std::optional<std::string>& ciid);
  // Ends every hold and delay, their answers handed over before it returns; requests from now
  // on are answered QSTAT_NONE at once.
  void stop();

  ServiceStatus status() const;
  ServiceCounters::Snapshot counters() const { return counters_.snapshot(); }
  std::vector<ClientRecord> clients() const;
  const ServiceSettings& settings() const { return settings_; }
  // For tests: wait until at least `count` requests are held, or `count` pulses are
  // published; false on time-out.
  bool waitForHeld(size_t count, Millis timeout) const;
  bool waitForPulses(size_t count, Millis timeout) const;

 private:
  struct Visit;
  struct Decision;
  struct Exchange;
  using ExchangePtr = std::shared_ptr<Exchange>;
  using Clock = std::chrono::steady_clock;
  using Deadlines = std::multimap<Clock::time_point, ExchangePtr>;

  HttpReply refuse(uint64_t seq, const ExchangeRequest& in, const protocol::DecodedRequest& r);
  Visit admit(const protocol::DecodedRequest& request);
  // Goes on with `exchange` under the lock; false when it must wait (park() it then).
  bool advance(Exchange& exchange, Clock::time_point now);
  bool endHold(Exchange& exchange);
  void park(const ExchangePtr& exchange);
  // Moves the waiting exchanges that `ready` picks out on; returns those that are answered.
  std::vector<ExchangePtr> wake(const std::function<bool(const Exchange&)>& ready);
  // Advances exchanges taken out of deadlines_; parks again those that still wait.
  std::vector<ExchangePtr> goOn(std::vector<ExchangePtr>& woken);
  void finish(Exchange& exchange);
  void finishAll(const std::vector<ExchangePtr>& exchanges);
  void runTimer();
  // The exchanges whose wait has ended by `now`, advanced.
  std::vector<ExchangePtr> expire(Clock::time_point now);
  const ScenarioStep* takeStep(ClientRecord& client, int& jumps, Decision& decision);
  const Pulse* pendingPulse(const ClientRecord& client) const;
  void sendPulse(ClientRecord& client, const Pulse& pulse, Decision& decision);
  void noteExpectations(ClientRecord& client, const ScenarioStep& step);
  HttpReply build(const Visit& visit, const Decision& decision) const;
  static std::string typeOf(const Decision& decision, const HttpReply& reply);
  Millis holdTime(const wire::StrUpyRequestHeader& header) const;
  std::string echoCheck(ClientRecord& client, const protocol::DecodedRequest& request);
  std::string proxyCheck(ClientRecord& client, const protocol::DecodedRequest& request);

  const ServiceSettings settings_;
  const std::vector<ScenarioStep> script_;
  const ExchangeLog log_;
  const protocol::RequestDecoder decoder_;

  ServiceCounters counters_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;  // pulses, held count
  std::condition_variable timerWake_;
  ClientRegistry registry_;
  PulseStream stream_;
  Deadlines deadlines_;  // every waiting exchange, by when its wait ends
  size_t held_ = 0;
  size_t finishing_ = 0;  // answers taken out of deadlines_ but not yet handed over
  bool stopping_ = false;
  bool timerStop_ = false;
  Clock::time_point nextSweep_;
  std::atomic<uint64_t> sequence_{0};
  std::atomic<uint64_t> refused_{0};
  std::thread timer_;
};

}  // namespace mrv::server
