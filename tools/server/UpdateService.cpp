/*
 * Carries exchange requests from decoding to reply. handle() admits a request, then advance()
 * chooses an answer under mutex_ or parks the exchange in deadlines_, until a publish, an order,
 * stop() or the timer thread takes it out and advances it again. A Decision stays readable after
 * the lock is released, so finish() builds, logs and hands over the reply without it. finishing_
 * counts the answers taken out of deadlines_ and still on their way; stop() waits for it to reach
 * zero.
 */
#include "server/UpdateService.h"

#include <algorithm>
#include <chrono>
#include <future>

#include "protocol/Ipv4Text.h"
#include "protocol/MessageTypes.h"
#include "protocol/WireTime.h"
#include "server/JsonLine.h"
#include "server/ResponseFactory.h"

namespace mrv::server {
namespace {

using protocol::DecodedRequest;

constexpr int32_t kDefaultRoundTime = 300;
// The client's receive buffer; a larger response reaches it cut short.
constexpr size_t kClientBuffer = 262144;
// How often idle clients are looked for when forgetting is off: the timer just wakes.
constexpr Millis kNoSweep{3600000};

// A quarter of the forget time, kept between 10 ms and 1 s: 2000 ms gives 500, 20 ms gives 10
// rather than 5, the default hour gives 1000.
Millis sweepInterval(Millis forgetAfter) {
  if (forgetAfter.count() <= 0) return kNoSweep;
  return std::clamp(forgetAfter / 4, Millis(10), Millis(1000));
}

}  // namespace

struct UpdateService::Visit {
  std::shared_ptr<ClientRecord> client;
  RequestNotes notes;
  bool sendCiid = false;
  Millis hold{0};
};

struct UpdateService::Decision {
  enum class What { kNone, kStep, kPulse };
  What what = What::kNone;
  // Points into script_, which is const and lives as long as the service, so it outlasts the lock.
  const ScenarioStep* step = nullptr;  // a script step
  std::optional<ScenarioStep> order;   // or an admin order
  std::optional<Pulse> pulse;          // its payload shared with the stream
  std::string why;                     // what ended a hold without an answer
  Millis waited{0};

  const ScenarioStep* chosen() const { return order ? &*order : step; }
  std::string text() const {
    if (what == What::kPulse) {
      return "pulse " + std::to_string(pulse->index) + " of " + pulse->origin;
    }
    return what == What::kStep ? chosen()->text : why;
  }
};

// One request from its admission to its answer.
struct UpdateService::Exchange {
  enum class Wait { kNone, kDelay, kHold };
  uint64_t seq = 0;
  Visit visit;
  Decision decision;
  int jumps = 0;
  Wait wait = Wait::kNone;
  Clock::time_point started;
  Clock::time_point until;  // of the wait
  ReplySink done;
};

// Members are built from settings_, not the moved-from parameter, so settings_ must stay declared
// before them. The thread starts last, when all it uses exists.
UpdateService::UpdateService(ServiceSettings settings, std::vector<ScenarioStep> script,
                             JsonLog* log)
    : settings_(std::move(settings)),
      script_(std::move(script)),
      log_(log),
      stream_(settings_.pulseStream, settings_.keep),
      nextSweep_(Clock::now() + sweepInterval(settings_.forgetAfter)) {
  timer_ = std::thread([this] { runTimer(); });
}

// stop() runs while the timer thread is still alive, since that thread may have answers to hand
// over. timerStop_ is set under the lock so the timer cannot miss it.
UpdateService::~UpdateService() {
  stop();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    timerStop_ = true;
  }
  timerWake_.notify_all();
  timer_.join();
}

HttpReply UpdateService::handle(const ExchangeRequest& in) {
  // Shared because ReplySink is a std::function, which needs a copyable callable; a promise can
  // only be moved.
  auto promise = std::make_shared<std::promise<HttpReply>>();
  std::future<HttpReply> answer = promise->get_future();
  handle(in, [promise](HttpReply reply) { promise->set_value(std::move(reply)); });
  return answer.get();
}

void UpdateService::handle(const ExchangeRequest& in, ReplySink done) {
  const uint64_t seq = ++sequence_;
  DecodedRequest request;
  const std::string_view body = in.method == "POST" ? std::string_view(in.body) : "";
  if (!decoder_.decode(in.target, body, request)) return done(refuse(seq, in, request));
  counters_.request(request.payload ? request.payload->GetDescriptor()->name() : "none");
  auto exchange = std::make_shared<Exchange>();
  exchange->seq = seq;
  exchange->started = Clock::now();
  exchange->done = std::move(done);
  exchange->visit = admit(request);
  log_.request(seq, in.method, in.peer, in.server, request, exchange->visit.notes);
  bool answered = false;
  {
    // Deciding to wait and parking share one lock scope, or a pulse published in between would
    // find nothing to wake. Once parked, the exchange belongs to whichever thread ends the wait.
    std::lock_guard<std::mutex> lock(mutex_);
    answered = advance(*exchange, Clock::now());
    if (!answered) park(exchange);
  }
  if (answered) finish(*exchange);
}

// Runs without admitting a client. The request is counted as "refused", its answer as "http_404"
// for kNotExchange and "http_400" for other faults.
HttpReply UpdateService::refuse(uint64_t seq, const ExchangeRequest& in,
                                const DecodedRequest& request) {
  ++refused_;
  counters_.request("refused");
  HttpReply reply;
  reply.status = request.fault == protocol::RequestFault::kNotExchange ? 404 : 400;
  reply.contentType = "text/plain";
  reply.body = request.error + "\n";
  log_.refused(seq, in.method, in.peer, in.server, in.target, request.error, reply.status);
  log_.response(seq, AnswerNotes{"", "refused", Millis(0)}, reply.status, reply.body);
  counters_.response("http_" + std::to_string(reply.status), false);
  return reply;
}

// Finds or makes the client and settles what it owes from earlier answers. inFlight goes up here
// and comes down in advance() once an answer is chosen.
UpdateService::Visit UpdateService::admit(const DecodedRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  const ClientRegistry::Admission admission = registry_.admit(request.header);
  ClientRecord& client = *admission.client;
  ++client.requests;
  ++client.inFlight;
  client.seen = Clock::now();
  // The client's qstats are its whole view: a stream it leaves out is one it never saw.
  client.streams.clear();
  for (const wire::QSTAT& qstat : request.header.qstats()) {
    if (qstat.id() >= 2) client.streams[qstat.id()] = qstat.time_stamp();
  }
  Visit visit;
  visit.client = registry_.share(client);
  visit.notes.ciid = client.ciid;
  visit.notes.newClient = admission.isNew;
  visit.notes.echoCheck = echoCheck(client, request);
  visit.notes.proxyReport = proxyCheck(client, request);
  visit.sendCiid = !client.confirmed;
  visit.hold = holdTime(request.header);
  return visit;
}

// Loops until an answer is chosen or a wait begins. It ends because each turn that does neither
// has used up a queued order: with a hold and then a message queued, the hold is skipped and the
// message answers.
bool UpdateService::advance(Exchange& exchange, Clock::time_point now) {
  Decision& decision = exchange.decision;
  ClientRecord& client = *exchange.visit.client;
  const bool holdEnded = exchange.wait == Exchange::Wait::kHold;
  exchange.wait = Exchange::Wait::kNone;
  bool decided = holdEnded && endHold(exchange);
  while (!decided && !stopping_) {
    const ScenarioStep* step = takeStep(client, exchange.jumps, decision);
    const StepKind kind = step ? step->kind : StepKind::kPulses;  // the script is done
    if (kind == StepKind::kDelay) {
      exchange.wait = Exchange::Wait::kDelay;
      // takeStep() is already past the delay, so when time is up the loop goes on with what
      // follows.
      exchange.until = now + step->duration;
      return false;
    }
    if (kind != StepKind::kPulses && kind != StepKind::kHold) {
      noteExpectations(client, *step);
      decision.what = Decision::What::kStep;
      break;
    }
    // A kPulses step sends a pending pulse even with more orders queued, while kHold gives way to
    // the next order. Waiting begins only when there is neither an order nor a pulse.
    const Pulse* pulse = kind == StepKind::kPulses ? pendingPulse(client) : nullptr;
    if (pulse == nullptr && client.orders.empty() && pendingPulse(client) == nullptr) {
      exchange.wait = Exchange::Wait::kHold;
      exchange.until = now + exchange.visit.hold;
      ++held_;
      return false;
    }
    if (pulse == nullptr && !client.orders.empty()) continue;
    sendPulse(client, pulse ? *pulse : *pendingPulse(client), decision);
    decision.why = "hold ended";
    decided = true;
  }
  if (decision.what == Decision::What::kNone && decision.why.empty()) {
    decision.why = "server stopping";
  }
  --client.inFlight;
  client.seen = now;
  return true;
}

// Returns false to let advance() take a new order or see the stop. Otherwise the hold is over,
// whether a publish or the timer ended it: a pending pulse is sent, or the decision stays kNone
// and becomes QSTAT_NONE.
bool UpdateService::endHold(Exchange& exchange) {
  --held_;
  ClientRecord& client = *exchange.visit.client;
  if (stopping_ || !client.orders.empty()) return false;
  if (const Pulse* pulse = pendingPulse(client)) sendPulse(client, *pulse, exchange.decision);
  exchange.decision.why = "hold ended";
  return true;
}

void UpdateService::park(const ExchangePtr& exchange) {
  const auto entry = deadlines_.emplace(exchange->until, exchange);
  // The timer already wakes for the earlier deadlines, so only a new earliest one must rouse it.
  if (entry == deadlines_.begin()) timerWake_.notify_all();
  if (exchange->wait == Exchange::Wait::kHold) changed_.notify_all();
}

// Takes out all matches before advancing any, because goOn() may park some again and the walk
// through deadlines_ could then meet them a second time.
std::vector<UpdateService::ExchangePtr> UpdateService::wake(
    const std::function<bool(const Exchange&)>& ready) {
  std::vector<ExchangePtr> woken;
  for (auto entry = deadlines_.begin(); entry != deadlines_.end();) {
    if (!ready(*entry->second)) {
      ++entry;
      continue;
    }
    woken.push_back(std::move(entry->second));
    entry = deadlines_.erase(entry);
  }
  return goOn(woken);
}

std::vector<UpdateService::ExchangePtr> UpdateService::goOn(std::vector<ExchangePtr>& woken) {
  std::vector<ExchangePtr> answered;
  const auto now = Clock::now();
  for (ExchangePtr& exchange : woken) {
    if (advance(*exchange, now)) {
      answered.push_back(std::move(exchange));
    } else {
      park(exchange);
    }
  }
  // Raised in the lock scope that emptied their places in deadlines_, so stop() sees each exchange
  // either waiting or counted here.
  finishing_ += answered.size();
  return answered;
}

std::vector<UpdateService::ExchangePtr> UpdateService::expire(Clock::time_point now) {
  std::vector<ExchangePtr> due;
  const auto end = deadlines_.upper_bound(now);
  for (auto entry = deadlines_.begin(); entry != end; ++entry)
    due.push_back(std::move(entry->second));
  deadlines_.erase(deadlines_.begin(), end);
  return goOn(due);
}

// Call without mutex_: done is the caller's code and may call back into the service. The answer is
// counted before done gets it.
void UpdateService::finish(Exchange& exchange) {
  Decision& decision = exchange.decision;
  decision.waited = std::chrono::duration_cast<Millis>(Clock::now() - exchange.started);
  HttpReply reply = build(exchange.visit, decision);
  log_.response(exchange.seq,
                AnswerNotes{exchange.visit.notes.ciid, decision.text(), decision.waited},
                reply.status, reply.body);
  counters_.response(typeOf(decision, reply), decision.what == Decision::What::kPulse);
  ReplySink done = std::move(exchange.done);
  done(std::move(reply));
}

// finishing_ falls only after the sinks have returned, so a sink run from here must not call
// stop(): it would wait for its own answer.
void UpdateService::finishAll(const std::vector<ExchangePtr>& exchanges) {
  for (const ExchangePtr& exchange : exchanges) finish(*exchange);
  if (exchanges.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finishing_ -= exchanges.size();
  }
  changed_.notify_all();
}

// Sleeps until the earliest deadline or the next sweep. A spurious wake does no harm, as expire()
// and the sweep both compare with the clock. The lock is let go while answers are handed over.
void UpdateService::runTimer() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!timerStop_) {
    Clock::time_point wakeAt = nextSweep_;
    if (!deadlines_.empty()) wakeAt = std::min(wakeAt, deadlines_.begin()->first);
    timerWake_.wait_until(lock, wakeAt);
    if (timerStop_) break;
    const auto now = Clock::now();
    std::vector<ExchangePtr> answered = expire(now);
    if (now >= nextSweep_) {
      if (settings_.forgetAfter.count() > 0) registry_.forgetIdle(now - settings_.forgetAfter);
      nextSweep_ = now + sweepInterval(settings_.forgetAfter);
    }
    if (answered.empty()) continue;
    lock.unlock();
    finishAll(answered);
    lock.lock();
  }
}

// Orders come before the script. An order is moved into decision, since the queue no longer holds
// it, and the returned pointer lasts until the next call. Null makes advance() look for pulses.
const ScenarioStep* UpdateService::takeStep(ClientRecord& client, int& jumps, Decision& decision) {
  while (!client.orders.empty()) {
    ScenarioStep order = std::move(client.orders.front());
    client.orders.pop_front();
    if (order.kind == StepKind::kRepeat) {
      client.cursor = 0;
      continue;
    }
    decision.order = std::move(order);
    decision.step = nullptr;
    return &*decision.order;
  }
  decision.order.reset();
  while (client.cursor < script_.size()) {
    const ScenarioStep& step = script_[client.cursor];
    if (step.kind == StepKind::kRepeat) {
      // Once a request: a script that answers nothing must not spin.
      if (++jumps > 1) return nullptr;
      // On a second repeat the cursor stays on that step, so the next request, with its own jump
      // count, can rewind. With a script of delay and repeat, one request delays twice, then turns
      // to pulses.
      client.cursor = 0;
      continue;
    }
    // The cursor stays on a kPulses step while a pulse is pending, one going out per request, and
    // passes it when none is left.
    if (step.kind == StepKind::kPulses && pendingPulse(client) != nullptr) return &step;
    ++client.cursor;
    if (step.kind != StepKind::kPulses) return decision.step = &step;
  }
  return nullptr;
}

// Passes on the stamp the client reported for this stream, or none if it left the stream out, with
// the pulse it was last sent.
const Pulse* UpdateService::pendingPulse(const ClientRecord& client) const {
  const auto reported = client.streams.find(stream_.id());
  return stream_.next(
      reported == client.streams.end() ? std::nullopt : std::optional<int64_t>(reported->second),
      client.lastPulse);
}

// lastPulse moves on when the pulse is chosen, not when it is delivered. The copy lets build()
// work without the stream or the lock.
void UpdateService::sendPulse(ClientRecord& client, const Pulse& pulse, Decision& decision) {
  client.lastPulse = pulse.index;
  decision.what = Decision::What::kPulse;
  decision.pulse = pulse;
}

// Sets what echoCheck() and proxyCheck() look for in the client's next request. An echo step
// without echoXor expects 0; a kHttp step expects nothing.
void UpdateService::noteExpectations(ClientRecord& client, const ScenarioStep& step) {
  if (step.kind != StepKind::kMessage && step.kind != StepKind::kFrame) return;
  if (step.type == strupdate::QSTAT_ECHO) client.expectedXor = step.echoXor.value_or(0);
  if (step.type == strupdate::QSTAT_PROXY) client.proxyDue = true;
}

HttpReply UpdateService::build(const Visit& visit, const Decision& decision) const {
  HttpReply reply;
  ResponseHeading heading;
  heading.ciid = visit.sendCiid ? &visit.notes.ciid : nullptr;
  heading.roundTime = settings_.roundTime;
  heading.stamp = protocol::wireSecondsNow();
  if (decision.what == Decision::What::kPulse) {
    heading.type = strupdate::QSTAT_UPDATE;
    heading.streamId = settings_.pulseStream;
    heading.stamp = decision.pulse->stamp;
    reply.body = ResponseFactory::frame(heading, *decision.pulse->payload);
    return reply;
  }
  const ScenarioStep* step = decision.what == Decision::What::kStep ? decision.chosen() : nullptr;
  if (step == nullptr) {
    heading.type = strupdate::QSTAT_NONE;
    reply.body = ResponseFactory::frame(heading, "");
  } else if (step->kind == StepKind::kFrame) {
    reply.body = step->payload;
  } else if (step->kind == StepKind::kHttp) {
    reply.status = step->status;
    reply.body = step->payload;
  } else {
    heading.type = step->type;
    reply.body = ResponseFactory::frame(heading, step->payload);
  }
  return reply;
}

// Follows the same cases as build(), so a new kind of answer has to be added to both.
std::string UpdateService::typeOf(const Decision& decision, const HttpReply& reply) {
  if (decision.what == Decision::What::kPulse) return "QSTAT_UPDATE";
  const ScenarioStep* step = decision.what == Decision::What::kStep ? decision.chosen() : nullptr;
  if (step == nullptr) return "QSTAT_NONE";
  if (step->kind == StepKind::kFrame) return "frame";
  if (step->kind == StepKind::kHttp) return "http_" + std::to_string(reply.status);
  return protocol::qstatTypeName(step->type);
}

Millis UpdateService::holdTime(const wire::StrUpyRequestHeader& header) const {
  // The request's round_time is the client's time limit for this very exchange.
  int32_t round = header.has_round_time() && header.round_time() > 0 ? header.round_time() : 0;
  if (round == 0) round = settings_.roundTime > 0 ? settings_.roundTime : kDefaultRoundTime;
  // With no round time given, 300 s less the default 5 s margin is 295000 ms; a configured hold of
  // 60000 ms lowers it to that. A round_time of 4 gives -1000, raised to 0.
  Millis limit = std::max(Millis(0), std::chrono::seconds(round) - settings_.holdMargin);
  return settings_.hold ? std::min(limit, *settings_.hold) : limit;
}

// Empty when no echo was due and none came. An echo nobody asked for, a missing one and a payload
// of another type all count as failed. The expectation is cleared either way, so it is checked
// once.
std::string UpdateService::echoCheck(ClientRecord& client, const DecodedRequest& request) {
  const bool answered = request.lastType() == strupdate::QSTAT_ECHO;
  if (!client.expectedXor && !answered) return "";
  const auto* echo = dynamic_cast<const wire::StrUpyRequestPayloadEcho*>(request.payload.get());
  const bool received = answered && echo != nullptr && echo->has_xor_sum();
  JsonLine check;
  client.expectedXor ? check.number("expected", *client.expectedXor) : check.null("expected");
  received ? check.number("received", echo->xor_sum()) : check.null("received");
  const bool ok = client.expectedXor && received && echo->xor_sum() == *client.expectedXor;
  check.boolean("ok", ok);
  ++(ok ? client.echoPassed : client.echoFailed);
  counters_.echo(ok);
  client.expectedXor.reset();
  return check.finish();
}

// Clears the due flag whether or not a report came. A missing report yields only a false
// "received"; unlike a missing echo, it raises no failure count.
std::string UpdateService::proxyCheck(ClientRecord& client, const DecodedRequest& request) {
  const bool answered = request.lastType() == strupdate::QSTAT_PROXY;
  if (!client.proxyDue && !answered) return "";
  client.proxyDue = false;
  const auto* proxy = dynamic_cast<const wire::StrUpyRequestPayloadProxy*>(request.payload.get());
  JsonLine report;
  report.boolean("received", answered && proxy != nullptr);
  if (!answered || proxy == nullptr) return report.finish();
  ++client.proxyReports;
  if (proxy->has_local_ip()) {
    report.text("local_ip", protocol::ipv4FirstOctetLow(static_cast<uint32_t>(proxy->local_ip())));
  }
  if (proxy->has_proxy_type()) report.number("proxy_type", proxy->proxy_type());
  if (proxy->has_via()) report.text("via", proxy->via());
  return report.finish();
}

// Adds the pulse and wakes the holds it ends in one lock scope. Delayed exchanges sleep on and
// look for pulses afterwards. A rejected pulse wakes and logs nothing.
bool UpdateService::publish(std::string pulse, const std::string& origin,
                            std::optional<int64_t> stamp, PublishedPulse& published,
                            std::string& error) {
  size_t payloadBytes = 0;
  std::vector<ExchangePtr> answered;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const Pulse* added = nullptr;
    const int64_t now = protocol::wireSecondsNow();
    if (!stream_.publish(std::move(pulse), origin, now, stamp, added, error)) return false;
    published = PublishedPulse{added->index, added->stamp, added->size};
    payloadBytes = added->payload->size();
    answered = wake([this](const Exchange& exchange) {
      return exchange.wait == Exchange::Wait::kHold &&
             pendingPulse(*exchange.visit.client) != nullptr;
    });
  }
  changed_.notify_all();
  finishAll(answered);
  JsonLine line = ExchangeLog::event("publish");
  line.number("stream", settings_.pulseStream).number("index", int64_t(published.index));
  line.number("time_stamp", published.stamp).number("bytes", int64_t(published.size));
  line.text("origin", origin);
  // 64 bytes: room for the response header in front of the payload.
  if (payloadBytes + 64 > kClientBuffer) {
    // Only a warning, the pulse is already published: 262080 payload bytes pass without it, 262081
    // do not.
    line.text("warning", "larger than the client's 262144-byte receive buffer");
  }
  log_.write(line);
  return true;
}

// Reaches only clients known now, each with its own copy of the step. A held request is woken for
// it; otherwise it stays queued for the client's next turn.
size_t UpdateService::order(const ScenarioStep& step, const std::optional<std::string>& ciid) {
  size_t reached = 0;
  std::vector<ExchangePtr> answered;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ClientRecord*> targets;
    if (!ciid) {
      targets = registry_.all();
    } else if (ClientRecord* client = registry_.find(*ciid)) {
      targets.push_back(client);
    }
    for (ClientRecord* client : targets) client->orders.push_back(step);
    reached = targets.size();
    answered = wake([](const Exchange& exchange) {
      return exchange.wait == Exchange::Wait::kHold && !exchange.visit.client->orders.empty();
    });
  }
  finishAll(answered);
  return reached;
}

// A parked exchange keeps its record through Visit::client, and publish() still reaches it because
// wake() walks deadlines_, not the registry.
size_t UpdateService::forget(const std::optional<std::string>& ciid) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ciid) return registry_.forgetAll();
  return registry_.forget(*ciid) ? 1 : 0;
}

// stopping_ is set before wake(), so advance() parks nothing again and all that was waiting is
// answered. A later call, as from the destructor, finds deadlines_ empty.
void UpdateService::stop() {
  std::vector<ExchangePtr> answered;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    answered = wake([](const Exchange&) { return true; });
  }
  changed_.notify_all();
  finishAll(answered);
  // Answers handed over on other threads (the timer's, a publish) end before the front end may
  // close their connections.
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return finishing_ == 0; });
}

ServiceStatus UpdateService::status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  ServiceStatus status;
  status.clients = registry_.size();
  status.pulses = stream_.size();
  status.lastStamp = stream_.lastStamp();
  // Includes refused requests. Both atomics change outside the lock, so they can run ahead of the
  // other figures.
  status.requests = sequence_;
  status.refused = refused_;
  status.held = held_;
  status.pulsesKept = stream_.kept();
  status.pulseBytesKept = stream_.keptBytes();
  status.stopping = stopping_;
  return status;
}

std::vector<ClientRecord> UpdateService::clients() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ClientRecord> copies;
  for (const ClientRecord* client : registry_.all()) copies.push_back(*client);
  return copies;
}

bool UpdateService::waitForHeld(size_t count, Millis timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return held_ >= count; });
}

bool UpdateService::waitForPulses(size_t count, Millis timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return stream_.size() >= count; });
}

}  // namespace mrv::server
