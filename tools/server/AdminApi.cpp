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
  reply.body = std::move(body) + "\n";
  return reply;
}

HttpReply failure(int status, const std::string& message) {
  return json(status, JsonLine().text("error", message).finish());
}

const std::string* param(const AdminRequest& request, const std::string& name) {
  const auto found = request.params.find(name);
  return found == request.params.end() ? nullptr : &found->second;
}

bool parseStamp(const std::string& text, int64_t& stamp) {
  const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), stamp);
  return fault == std::errc() && end == text.data() + text.size() && stamp >= 0;
}

std::string streamsJson(const ClientRecord& client) {
  JsonLine streams;
  for (const auto& [id, stamp] : client.streams) streams.number(std::to_string(id), stamp);
  return streams.finish();
}

std::string clientJson(const ClientRecord& client) {
  JsonLine line;
  line.text("ciid", ExchangeLog::hex(client.ciid)).text("guid", client.guid);
  line.boolean("confirmed", client.confirmed).number("requests", int64_t(client.requests));
  line.number("cursor", int64_t(client.cursor)).number("orders", int64_t(client.orders.size()));
  line.raw("streams", streamsJson(client));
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
  HttpReply reply = route(request);
  if (log_.enabled()) {
    JsonLine line = ExchangeLog::event("admin");
    line.text("method", request.method).text("path", request.path);
    line.number("status", reply.status).raw("answer", reply.body.substr(0, reply.body.size() - 1));
    log_.write(line);
  }
  return reply;
}

HttpReply AdminApi::route(const AdminRequest& request) const {
  struct Route {
    const char* path;
    const char* method;
    HttpReply (AdminApi::*serve)(const AdminRequest&) const;
  };
  static const Route kRoutes[] = {
      {"/status", "GET", &AdminApi::status},
      {"/clients", "GET", &AdminApi::clients},
      {"/publish", "POST", &AdminApi::publish},
      {"/order", "POST", &AdminApi::order},
  };
  for (const Route& route : kRoutes) {
    if (request.path != route.path) continue;
    if (request.method != route.method) {
      return failure(405, request.path + " wants " + route.method + ", not " + request.method);
    }
    return (this->*route.serve)(request);
  }
  return failure(404, "no admin request " + request.path +
                          " (known: GET status, GET clients, POST publish, POST order)");
}

HttpReply AdminApi::status(const AdminRequest&) const {
  const ServiceStatus status = service_.status();
  JsonLine line;
  line.number("clients", int64_t(status.clients)).number("pulses", int64_t(status.pulses));
  line.number("pulse_stream", service_.settings().pulseStream);
  status.lastStamp ? line.number("last_time_stamp", *status.lastStamp)
                   : line.null("last_time_stamp");
  line.number("requests", int64_t(status.requests)).number("refused", int64_t(status.refused));
  line.number("held", int64_t(status.held));
  return json(200, line.finish());
}

HttpReply AdminApi::clients(const AdminRequest&) const {
  std::string list = "[";
  for (const ClientRecord& client : service_.clients()) {
    list += (list.size() > 1 ? "," : "") + clientJson(client);
  }
  return json(200, JsonLine().raw("clients", list + "]").finish());
}

HttpReply AdminApi::publish(const AdminRequest& request) const {
  const std::string* written = param(request, "bytes");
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
  if (written != nullptr && !protocol::ByteSource::resolve(*written, rules, pulse, error)) {
    return failure(400, "bytes: " + error);
  }
  std::optional<int64_t> stamp;
  if (const std::string* text = param(request, "time_stamp")) {
    int64_t value = 0;
    if (!parseStamp(*text, value)) return failure(400, "time_stamp '" + *text + "' is no number");
    stamp = value;
  }
  PublishedPulse published;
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
  if (!parser_.parseStep(request.body, step, error)) return failure(400, "step: " + error);
  std::optional<std::string> ciid;
  if (*client != "all") {
    ciid.emplace();
    if (!protocol::ByteSource::decodeHex(*client, *ciid, error) || ciid->empty()) {
      return failure(400, "client '" + *client + "' is neither a ciid in hex nor all");
    }
  }
  const size_t reached = service_.order(step, ciid);
  if (ciid && reached == 0) return failure(404, "no client with ciid " + *client);
  return json(200, JsonLine().text("step", step.text).number("clients", int64_t(reached)).finish());
}

}  // namespace mrv::server
