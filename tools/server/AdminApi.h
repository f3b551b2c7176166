// The admin interface, served under a path prefix of the update port (docs/server.md):
//   GET  status            counters and the memory limits
//   GET  clients           every client with its streams, script place and checks
//   GET  health            {"status":"ok"}, or 503 while the server stops
//   GET  metrics           the counters in the Prometheus text format
//   POST publish           publish a pulse: the body, or ?bytes=<byte written>; ?time_stamp=N
//   POST order?client=ID   queue one step (the body, scenario syntax) for a client (ciid in hex)
//                          or for all known clients (client=all)
//   POST forget?client=ID  forget a client (or all): its next request starts the script again
// Answers are JSON but the metrics; a bad request gets 400 or 404 with {"error": "..."}, a
// method a request does not take 405 with an Allow header. Thread-safe.
#pragma once

#include <map>
#include <string>

#include "server/ExchangeLog.h"
#include "server/ScenarioParser.h"
#include "server/UpdateService.h"

namespace mrv::server {

struct AdminRequest {
  std::string method;
  std::string path;  // after the prefix: "/status"
  std::map<std::string, std::string> params;
  std::string body;
};

class AdminApi {
 public:
  // `service` and `log` (may be null) must outlive the object.
  AdminApi(UpdateService& service, ScenarioParser parser, JsonLog* log);

  HttpReply handle(const AdminRequest& request) const;

 private:
  HttpReply route(const AdminRequest& request) const;
  HttpReply status(const AdminRequest& request) const;
  HttpReply clients(const AdminRequest& request) const;
  HttpReply health(const AdminRequest& request) const;
  HttpReply metrics(const AdminRequest& request) const;
  HttpReply publish(const AdminRequest& request) const;
  HttpReply order(const AdminRequest& request) const;
  HttpReply forget(const AdminRequest& request) const;

  UpdateService& service_;
  const ScenarioParser parser_;
  const ExchangeLog log_;
};

}  // namespace mrv::server
