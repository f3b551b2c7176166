/*
 * Answers admin requests over an UpdateService: it reports state and metrics, publishes pulses,
 * orders scenario steps and forgets clients. handle() passes a request to route(), which finds the
 * handler by path and method, and afterwards logs the request with its answer if logging is on.
 * Handlers check their parameters before they call the service and turn each failure into a JSON
 * error with a 4xx status. JSON answers are built through json(), whose closing line break
 * handle() relies on.
 */
#include "server/AdminApi.h"

#include <charconv>

#include "protocol/ByteSource.h"
#include "server/JsonLine.h"

namespace mrv::server {
namespace {

HttpReply json(int status, std::string body) {
  HttpReply reply;
  reply.status = status;
  reply.contentType = "application/json";
  // handle() cuts exactly this one character off again before it logs the answer, so the two must
  // change together.
  reply.body = std::move(body) + "\n";
  return reply;
}

HttpReply failure(int status, const std::string& message) {
  return json(status, JsonLine().text("error", message).finish());
}

// A Prometheus metric: its HELP and TYPE lines, then one line per label value (or one bare line).
class MetricText {
 public:
  // Sets the name that value() and labelled() write until the next metric() call, so it has to
  // come first in a chain.
  MetricText& metric(const std::string& name, const char* type, const std::string& help) {
    name_ = name;
    text_ += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    return *this;
  }
  MetricText& value(uint64_t value) {
    text_ += name_ + " " + std::to_string(value) + "\n";
    return *this;
  }
  MetricText& labelled(const std::string& label, const std::string& key, uint64_t value) {
    // With label "result" and key "passed" the line is name{result="passed"} 5. Several calls
    // after one metric() give several series under one heading.
    text_ += name_ + "{" + label + "=\"" + escaped(key) + "\"} " + std::to_string(value) + "\n";
    return *this;
  }
  const std::string& text() const { return text_; }

 private:
  static std::string escaped(const std::string& key) {
    std::string out;
    for (const char c : key) {
      // The text format wants backslash, quote and line break escaped inside a label value; a raw
      // line break would split the sample in two.
      if (c == '\\' || c == '"') out += '\\';
      out += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return out;
  }
  std::string name_;
  std::string text_;
};

// Null means the parameter is absent, which differs from one given with an empty value. The
// pointer leads into the request and is valid as long as that is.
const std::string* param(const AdminRequest& request, const std::string& name) {
  const auto found = request.params.find(name);
  return found == request.params.end() ? nullptr : &found->second;
}

// The whole text must be a decimal number from 0 up: "12x" stops early, "-1" is negative, and an
// empty or too large number sets `fault`. `stamp` may have been written even when this returns
// false, so use it only on success.
bool parseStamp(const std::string& text, int64_t& stamp) {
  const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), stamp);
  return fault == std::errc() && end == text.data() + text.size() && stamp >= 0;
}

std::string streamsJson(const ClientRecord& client) {
  JsonLine streams;
  // JSON keys are strings, so the numeric stream id is written as text, with the stamp as its
  // value.
  for (const auto& [id, stamp] : client.streams) streams.number(std::to_string(id), stamp);
  return streams.finish();
}

std::string clientJson(const ClientRecord& client) {
  JsonLine line;
  line.text("ciid", ExchangeLog::hex(client.ciid)).text("guid", client.guid);
  line.boolean("confirmed", client.confirmed).number("requests", int64_t(client.requests));
  line.number("cursor", int64_t(client.cursor)).number("orders", int64_t(client.orders.size()));
  line.raw("streams", streamsJson(client));
  // A client without a last pulse gets an explicit null, so the key is present either way and 0
  // remains a real value.
  client.lastPulse ? line.number("last_pulse", int64_t(*client.lastPulse))
                   : line.null("last_pulse");
  line.number("echo_passed", int64_t(client.echoPassed));
  line.number("echo_failed", int64_t(client.echoFailed));
  line.number("proxy_reports", int64_t(client.proxyReports));
  return line.finish();
}

}  // namespace

AdminApi::AdminApi(UpdateService& service, ScenarioParser parser, JsonLog* log)
    : service_(service), parser_(std::move(parser)), log_(log) {}

HttpReply AdminApi::handle(const AdminRequest& request) const {
  // The answer is complete before logging starts, so refusals for an unknown path or a wrong
  // method are logged like the rest.
  HttpReply reply = route(request);
  if (log_.enabled()) {
    JsonLine line = ExchangeLog::event("admin");
    line.text("method", request.method).text("path", request.path);
    line.number("status", reply.status);
    // The metrics are no JSON; the log gives their size only.
    if (reply.contentType == "application/json") {
      // The answer goes in as nested JSON rather than as a quoted string, so it has to be a
      // complete JSON value; the cut removes the line break json() added.
      line.raw("answer", reply.body.substr(0, reply.body.size() - 1));
    } else {
      line.number("answer_bytes", int64_t(reply.body.size()));
    }
    log_.write(line);
  }
  return reply;
}

// The path is matched first and the method second, which separates 404 from 405. POST /status
// finds its path, fails on the method and is answered with "/status wants GET, not POST" and
// `allow` set to GET.
HttpReply AdminApi::route(const AdminRequest& request) const {
  struct Route {
    const char* path;
    const char* method;
    HttpReply (AdminApi::*serve)(const AdminRequest&) const;
  };
  // Each path stands here once, so the first match decides. A new request needs a row here and a
  // mention in the 404 text below, which is written by hand.
  static const Route kRoutes[] = {
      {"/status", "GET", &AdminApi::status},    {"/clients", "GET", &AdminApi::clients},
      {"/health", "GET", &AdminApi::health},    {"/metrics", "GET", &AdminApi::metrics},
      {"/publish", "POST", &AdminApi::publish}, {"/order", "POST", &AdminApi::order},
      {"/forget", "POST", &AdminApi::forget},
  };
  for (const Route& route : kRoutes) {
    if (request.path != route.path) continue;
    if (request.method != route.method) {
      HttpReply refused =
          failure(405, request.path + " wants " + route.method + ", not " + request.method);
      refused.allow = route.method;
      return refused;
    }
    return (this->*route.serve)(request);
  }
  return failure(404, "no admin request " + request.path +
                          " (known: GET status, GET clients, GET health, GET metrics, POST "
                          "publish, POST order, POST forget)");
}

HttpReply AdminApi::status(const AdminRequest&) const {
  // Taken once, so the counts below come from the same call.
  const ServiceStatus status = service_.status();
  JsonLine line;
  line.number("clients", int64_t(status.clients)).number("pulses", int64_t(status.pulses));
  line.number("pulse_stream", service_.settings().pulseStream);
  // Null until there is a last stamp to report.
  status.lastStamp ? line.number("last_time_stamp", *status.lastStamp)
                   : line.null("last_time_stamp");
  line.number("requests", int64_t(status.requests)).number("refused", int64_t(status.refused));
  line.number("held", int64_t(status.held));
  line.number("pulses_kept", int64_t(status.pulsesKept));
  line.number("pulse_bytes_kept", int64_t(status.pulseBytesKept));
  const ServiceSettings& settings = service_.settings();
  JsonLine limits;
  limits.number("keep_pulses", int64_t(settings.keep.count));
  limits.number("keep_pulse_bytes", int64_t(settings.keep.bytes));
  limits.number("forget_after_ms", int64_t(settings.forgetAfter.count()));
  line.raw("limits", limits.finish());
  return json(200, line.finish());
}

HttpReply AdminApi::health(const AdminRequest&) const {
  const bool stopping = service_.status().stopping;
  // The state is in the status code as well as in the body, so a probe that looks at the code
  // alone sees 503 once the service is stopping.
  return json(stopping ? 503 : 200,
              JsonLine().text("status", stopping ? "stopping" : "ok").finish());
}

HttpReply AdminApi::metrics(const AdminRequest&) const {
  const ServiceStatus status = service_.status();
  // A second call, separate from status(): a request between the two can show up in one set of
  // figures and not in the other.
  const ServiceCounters::Snapshot counts = service_.counters();
  MetricText text;
  text.metric("strupdate_requests_total", "counter", "Exchange requests by payload message.");
  // One line for each kind the counters hold; with none, the heading stands alone.
  for (const auto& [kind, count] : counts.requests) text.labelled("payload", kind, count);
  text.metric("strupdate_responses_total", "counter", "Exchange answers by type.");
  for (const auto& [type, count] : counts.responses) text.labelled("type", type, count);
  text.metric("strupdate_clients", "gauge", "Clients known.").value(status.clients);
  text.metric("strupdate_held", "gauge", "Long-polls held now.").value(status.held);
  text.metric("strupdate_pulses_published_total", "counter", "Pulses published.")
      .value(status.pulses);
  text.metric("strupdate_pulses_delivered_total", "counter", "Pulses sent to clients.")
      .value(counts.pulsesDelivered);
  text.metric("strupdate_pulses_kept", "gauge", "Pulses kept for clients behind.")
      .value(status.pulsesKept);
  text.metric("strupdate_echo_checks_total", "counter", "Echo answers checked, by result.")
      .labelled("result", "passed", counts.echoPassed)
      .labelled("result", "failed", counts.echoFailed);
  HttpReply reply;
  reply.contentType = "text/plain; version=0.0.4; charset=utf-8";
  reply.body = text.text();
  return reply;
}

HttpReply AdminApi::forget(const AdminRequest& request) const {
  const std::string* client = param(request, "client");
  if (client == nullptr) return failure(400, "say which client: ?client=<ciid in hex> or all");
  // Left empty for "all"; a value restricts the call to one client.
  std::optional<std::string> ciid;
  std::string error;
  if (*client != "all") {
    ciid.emplace();
    // An empty ciid is refused too, so "?client=" without a value cannot pass as a choice.
    if (!protocol::ByteSource::decodeHex(*client, *ciid, error) || ciid->empty()) {
      return failure(400, "client '" + *client + "' is neither a ciid in hex nor all");
    }
  }
  const size_t forgotten = service_.forget(ciid);
  // A named client must exist, but "all" with no clients known is a success that reports 0.
  if (ciid && forgotten == 0) return failure(404, "no client with ciid " + *client);
  return json(200, JsonLine().number("clients", int64_t(forgotten)).finish());
}

HttpReply AdminApi::clients(const AdminRequest&) const {
  std::string list = "[";
  for (const ClientRecord& client : service_.clients()) {
    // The list starts as "[", so a size above 1 means that an entry is already there and a comma
    // is due.
    list += (list.size() > 1 ? "," : "") + clientJson(client);
  }
  return json(200, JsonLine().raw("clients", list + "]").finish());
}

HttpReply AdminApi::publish(const AdminRequest& request) const {
  const std::string* written = param(request, "bytes");
  // Presence counts, not content: "?bytes=" with an empty value next to a body is refused as well.
  if (written != nullptr && !request.body.empty()) {
    return failure(400, "give the pulse either as the body or as ?bytes=, not both");
  }
  if (written == nullptr && request.body.empty()) {
    return failure(400, "no pulse: send it as the body, or as ?bytes=<hex:|text:|b64:|random:>");
  }
  std::string pulse = request.body;
  std::string error;
  protocol::ByteSourceRules rules;
  rules.allowFiles = false;  // the admin port must not read the server's files
  // `pulse` is still the empty body when `written` is set, as the checks above allow one source
  // only; the resolved bytes go into it.
  if (written != nullptr && !protocol::ByteSource::resolve(*written, rules, pulse, error)) {
    return failure(400, "bytes: " + error);
  }
  // Stays empty when no time_stamp was given, which tells the service that the request did not
  // choose one.
  std::optional<int64_t> stamp;
  if (const std::string* text = param(request, "time_stamp")) {
    int64_t value = 0;
    if (!parseStamp(*text, value)) return failure(400, "time_stamp '" + *text + "' is no number");
    stamp = value;
  }
  PublishedPulse published;
  // The service can still refuse the pulse; its reason becomes the 400 answer. `pulse` is moved
  // from here, so the size reported below is taken from `published`.
  if (!service_.publish(std::move(pulse), "admin", stamp, published, error)) {
    return failure(400, error);
  }
  JsonLine line;
  line.number("stream", service_.settings().pulseStream).number("index", int64_t(published.index));
  line.number("time_stamp", published.stamp).number("bytes", int64_t(published.size));
  return json(200, line.finish());
}

HttpReply AdminApi::order(const AdminRequest& request) const {
  const std::string* client = param(request, "client");
  if (client == nullptr) return failure(400, "say which client: ?client=<ciid in hex> or all");
  ScenarioStep step;
  std::string error;
  // The step is parsed before the ciid is decoded, so a request with both wrong reports the step.
  // Nothing is ordered until both have passed.
  if (!parser_.parseStep(request.body, step, error)) return failure(400, "step: " + error);
  std::optional<std::string> ciid;
  if (*client != "all") {
    ciid.emplace();
    if (!protocol::ByteSource::decodeHex(*client, *ciid, error) || ciid->empty()) {
      return failure(400, "client '" + *client + "' is neither a ciid in hex nor all");
    }
  }
  const size_t reached = service_.order(step, ciid);
  // As in forget(): no match is an error for a named client, while "all" may reach none and still
  // succeed.
  if (ciid && reached == 0) return failure(404, "no client with ciid " + *client);
  return json(200, JsonLine().text("step", step.text).number("clients", int64_t(reached)).finish());
}

}  // namespace mrv::server
