#include "server/UpdateService.h"

#include <algorithm>
#include <chrono>

#include "protocol/Ipv4Text.h"
#include "protocol/MessageTypes.h"
#include "protocol/WireTime.h"
#include "server/JsonLine.h"
#include "server/ResponseFactory.h"

namespace mrv::server {
namespace {

using Clock = std::chrono::steady_clock;
using protocol::DecodedRequest;

constexpr int32_t kDefaultRoundTime = 300;
// The client's receive buffer; a larger response reaches it cut short.
constexpr size_t kClientBuffer = 262144;

}  // namespace

struct UpdateService::Visit {
  ClientRecord* client = nullptr;
  RequestNotes notes;
  bool sendCiid = false;
  Millis hold{0};
};

struct UpdateService::Decision {
  enum class What { kNone, kStep, kPulse };
  What what = What::kNone;
  const ScenarioStep* step = nullptr;  // a script step
  std::optional<ScenarioStep> order;   // or an admin order
  const Pulse* pulse = nullptr;
  std::string why;  // what ended a hold without an answer
  Millis waited{0};

  const ScenarioStep* chosen() const { return order ? &*order : step; }
  std::string text() const {
    if (what == What::kPulse) {
      return "pulse " + std::to_string(pulse->index) + " of " + pulse->origin;
    }
    return what == What::kStep ? chosen()->text : why;
  }
};

UpdateService::UpdateService(ServiceSettings settings, std::vector<ScenarioStep> script,
                             JsonLog* log)
    : settings_(std::move(settings)),
      script_(std::move(script)),
      log_(log),
      stream_(settings_.pulseStream) {}

HttpReply UpdateService::handle(const ExchangeRequest& in) {
  const uint64_t seq = ++sequence_;
  DecodedRequest request;
  const std::string_view body = in.method == "POST" ? std::string_view(in.body) : "";
  if (!decoder_.decode(in.target, body, request)) return refuse(seq, in, request);
  Visit visit = admit(request);
  log_.request(seq, in.method, in.peer, in.server, request, visit.notes);
  const Decision decision = decide(visit);
  HttpReply reply = build(visit, decision);
  log_.response(seq, AnswerNotes{visit.notes.ciid, decision.text(), decision.waited}, reply.status,
                reply.body);
  return reply;
}

HttpReply UpdateService::refuse(uint64_t seq, const ExchangeRequest& in,
                                const DecodedRequest& request) {
  ++refused_;
  HttpReply reply;
  reply.status = request.fault == protocol::RequestFault::kNotExchange ? 404 : 400;
  reply.contentType = "text/plain";
  reply.body = request.error + "\n";
  log_.refused(seq, in.method, in.peer, in.server, in.target, request.error, reply.status);
  log_.response(seq, AnswerNotes{"", "refused", Millis(0)}, reply.status, reply.body);
  return reply;
}

UpdateService::Visit UpdateService::admit(const DecodedRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  const ClientRegistry::Admission admission = registry_.admit(request.header);
  ClientRecord& client = *admission.client;
  ++client.requests;
  // The client's qstats are its whole view: a stream it leaves out is one it never saw.
  client.streams.clear();
  for (const wire::QSTAT& qstat : request.header.qstats()) {
    if (qstat.id() >= 2) client.streams[qstat.id()] = qstat.time_stamp();
  }
  Visit visit;
  visit.client = &client;
  visit.notes.ciid = client.ciid;
  visit.notes.newClient = admission.isNew;
  visit.notes.echoCheck = echoCheck(client, request);
  visit.notes.proxyReport = proxyCheck(client, request);
  visit.sendCiid = !client.confirmed;
  visit.hold = holdTime(request.header);
  return visit;
}

UpdateService::Decision UpdateService::decide(Visit& visit) {
  const auto started = Clock::now();
  Decision decision;
  ClientRecord& client = *visit.client;
  std::unique_lock<std::mutex> lock(mutex_);
  int jumps = 0;
  while (!stopping_) {
    const ScenarioStep* step = takeStep(client, jumps, decision);
    const StepKind kind = step ? step->kind : StepKind::kPulses;  // the script is done
    if (kind == StepKind::kDelay) {
      pause(lock, step->duration);
      continue;
    }
    if (kind != StepKind::kPulses && kind != StepKind::kHold) {
      noteExpectations(client, *step);
      decision.what = Decision::What::kStep;
      break;
    }
    const Pulse* pulse = kind == StepKind::kPulses ? pendingPulse(client) : nullptr;
    if (pulse == nullptr) {
      hold(lock, client, visit.hold);
      if (stopping_) break;
      if (!client.orders.empty()) continue;
      pulse = pendingPulse(client);
    }
    if (pulse != nullptr) sendPulse(client, *pulse, decision);
    decision.why = "hold ended";
    break;
  }
  if (decision.what == Decision::What::kNone && stopping_) decision.why = "server stopping";
  decision.waited = std::chrono::duration_cast<Millis>(Clock::now() - started);
  return decision;
}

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
      client.cursor = 0;
      continue;
    }
    if (step.kind == StepKind::kPulses && pendingPulse(client) != nullptr) return &step;
    ++client.cursor;
    if (step.kind != StepKind::kPulses) return decision.step = &step;
  }
  return nullptr;
}

void UpdateService::hold(std::unique_lock<std::mutex>& lock, ClientRecord& client,
                         Millis duration) {
  ++held_;
  heldChanged_.notify_all();
  changed_.wait_for(lock, duration, [&] {
    return stopping_ || !client.orders.empty() || pendingPulse(client) != nullptr;
  });
  --held_;
  heldChanged_.notify_all();
}

void UpdateService::pause(std::unique_lock<std::mutex>& lock, Millis duration) {
  changed_.wait_for(lock, duration, [this] { return stopping_; });
}

const Pulse* UpdateService::pendingPulse(const ClientRecord& client) const {
  const auto reported = client.streams.find(stream_.id());
  return stream_.next(
      reported == client.streams.end() ? std::nullopt : std::optional<int64_t>(reported->second),
      client.lastPulse);
}

void UpdateService::sendPulse(ClientRecord& client, const Pulse& pulse, Decision& decision) {
  client.lastPulse = pulse.index;
  decision.what = Decision::What::kPulse;
  decision.pulse = &pulse;
}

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
    reply.body = ResponseFactory::frame(heading, decision.pulse->payload);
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

Millis UpdateService::holdTime(const wire::StrUpyRequestHeader& header) const {
  // The request's round_time is the client's time limit for this very exchange.
  int32_t round = header.has_round_time() && header.round_time() > 0 ? header.round_time() : 0;
  if (round == 0) round = settings_.roundTime > 0 ? settings_.roundTime : kDefaultRoundTime;
  Millis limit = std::max(Millis(0), std::chrono::seconds(round) - settings_.holdMargin);
  return settings_.hold ? std::min(limit, *settings_.hold) : limit;
}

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
  client.expectedXor.reset();
  return check.finish();
}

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

bool UpdateService::publish(std::string pulse, const std::string& origin,
                            std::optional<int64_t> stamp, PublishedPulse& published,
                            std::string& error) {
  size_t payloadBytes = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const Pulse* added = nullptr;
    const int64_t now = protocol::wireSecondsNow();
    if (!stream_.publish(std::move(pulse), origin, now, stamp, added, error)) return false;
    published = PublishedPulse{added->index, added->stamp, added->size};
    payloadBytes = added->payload.size();
  }
  changed_.notify_all();
  JsonLine line = ExchangeLog::event("publish");
  line.number("stream", settings_.pulseStream).number("index", int64_t(published.index));
  line.number("time_stamp", published.stamp).number("bytes", int64_t(published.size));
  line.text("origin", origin);
  // 64 bytes: room for the response header in front of the payload.
  if (payloadBytes + 64 > kClientBuffer) {
    line.text("warning", "larger than the client's 262144-byte receive buffer");
  }
  log_.write(line);
  return true;
}

size_t UpdateService::order(const ScenarioStep& step, const std::optional<std::string>& ciid) {
  size_t reached = 0;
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
  }
  changed_.notify_all();
  return reached;
}

void UpdateService::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

ServiceStatus UpdateService::status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  ServiceStatus status;
  status.clients = registry_.size();
  status.pulses = stream_.size();
  status.lastStamp = stream_.lastStamp();
  status.requests = sequence_;
  status.refused = refused_;
  status.held = held_;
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
  return heldChanged_.wait_for(lock, timeout, [&] { return held_ >= count; });
}

bool UpdateService::waitForPulses(size_t count, Millis timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return stream_.size() >= count; });
}

}  // namespace mrv::server
