// Formats the JSON log lines of the exchanges (docs/server.md lists the keys): the request as
// decoded, the response as sent, pulses published, admin requests, start and stop. Does
// nothing when made without a JsonLog. Thread-safe (JsonLog is; formatting shares nothing).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/RequestDecoder.h"
#include "server/Duration.h"
#include "server/JsonLine.h"
#include "server/JsonLog.h"

namespace mrv::server {

// What the service found out about a request, besides the request itself.
struct RequestNotes {
  std::string ciid;
  bool newClient = false;
  std::string echoCheck;    // a JSON object, or empty
  std::string proxyReport;  // a JSON object, or empty
};

// How an answer came about.
struct AnswerNotes {
  std::string ciid;
  std::string step;  // the step answered, or what ended a hold
  Millis waited{0};
};

class ExchangeLog {
 public:
  explicit ExchangeLog(JsonLog* log) : log_(log) {}

  bool enabled() const { return log_ != nullptr; }
  // `peer` is the client's address, `server` the local address it reached.
  void request(uint64_t seq, std::string_view method, std::string_view peer,
               std::string_view server, const protocol::DecodedRequest& request,
               const RequestNotes& notes) const;
  void refused(uint64_t seq, std::string_view method, std::string_view peer,
               std::string_view server, std::string_view target, const std::string& error,
               int status) const;
  void response(uint64_t seq, const AnswerNotes& notes, int status, const std::string& body) const;
  // Starts a line with "time" and "event" (the start event also with the run's "run" id and
  // "pid"); the caller adds keys and passes it to write().
  static JsonLine event(std::string_view name);
  void write(JsonLine& line) const;

  static std::string hex(std::string_view bytes);

 private:
  JsonLog* log_;
};

}  // namespace mrv::server
