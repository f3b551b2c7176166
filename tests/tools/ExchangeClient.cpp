/*
 * Sends framed update requests and admin calls to a server over one HTTP client and returns each
 * answer with its status, time taken and decoded frame. A header and payload become a URL target,
 * both HTTP methods pass their outcome through one common step, and a caller can then fold the
 * decoded response into the header for its next request. Two free functions read the server's JSON
 * log and pick out events. Framing and log parsing errors are recorded as test failures, while a
 * failed connection comes back as status 0.
 */
#include "ExchangeClient.h"

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>
#include <httplib.h>

#include "protocol/Frame.h"
#include "protocol/UrlBase64.h"

namespace mrv::test::tools {
namespace {

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

// Keep-alive lets consecutive requests share a connection. A read that stays silent for 30 seconds
// counts as no answer and gives status 0.
ExchangeClient::ExchangeClient(const std::string& address, int port)
    : http_(std::make_unique<httplib::Client>(address, port)) {
  http_->set_keep_alive(true);
  http_->set_read_timeout(30, 0);
}

// Defined here, where httplib::Client is complete. The header only declares that class, and
// unique_ptr can't delete an incomplete type.
ExchangeClient::~ExchangeClient() = default;

std::string ExchangeClient::target(const wire::StrUpyRequestHeader& header,
                                   const std::string& payload) {
  std::string frame;
  std::string error;
  EXPECT_TRUE(protocol::joinFrame(header.SerializePartialAsString(), payload, frame, error))
      << error;
  return "/R/" + protocol::encodeUrlBase64(frame);
}

Exchange ExchangeClient::finish(int status, std::string body, double millis) {
  Exchange exchange;
  exchange.status = status;
  exchange.body = std::move(body);
  exchange.millis = millis;
  // Other statuses are left undecoded, so `decoded` is false both for them and for a 200 whose
  // body isn't a valid frame.
  if (status == 200) {
    exchange.decoded = protocol::ResponseDecoder::decode(exchange.body, exchange.response);
  }
  return exchange;
}

Exchange ExchangeClient::get(const std::string& target) {
  const auto start = Clock::now();
  const httplib::Result result = http_->Get(target.c_str());
  if (!result) return finish(0, "", millisSince(start));
  // The time is taken before finish() runs, so decoding the body isn't part of `millis`.
  return finish(result->status, result->body, millisSince(start));
}

Exchange ExchangeClient::post(const std::string& target, const std::string& body) {
  const auto start = Clock::now();
  const httplib::Result result = http_->Post(target.c_str(), body, "application/octet-stream");
  if (!result) return finish(0, "", millisSince(start));
  return finish(result->status, result->body, millisSince(start));
}

Exchange ExchangeClient::send(const wire::StrUpyRequestHeader& header, const std::string& payload) {
  return get(target(header, payload));
}

Exchange ExchangeClient::admin(const std::string& method, const std::string& path,
                               const std::string& body) {
  const std::string full = "/admin" + path;
  // Methods other than "GET" are sent as POST, and `body` is ignored for GET.
  return method == "GET" ? get(full) : post(full, body);
}

void ExchangeClient::apply(const protocol::DecodedResponse& response,
                           wire::StrUpyRequestHeader& header) {
  if (response.header.has_ciid()) header.set_ciid(response.header.ciid());
  if (!response.header.has_qstat()) return;
  const wire::QSTAT& qstat = response.header.qstat();
  *header.mutable_qstat() = qstat;
  // Ids 0 and 1 are kept only as the latest qstat. From 2 up, `qstats` holds one time stamp per
  // id: after {id 3, time_stamp 1000}, an existing entry for 3 is moved to 1000, otherwise one is
  // added.
  if (qstat.id() < 2) return;
  for (wire::QSTAT& known : *header.mutable_qstats()) {
    if (known.id() != qstat.id()) continue;
    known.set_time_stamp(qstat.time_stamp());
    return;
  }
  wire::QSTAT* added = header.add_qstats();
  added->set_id(qstat.id());
  added->set_time_stamp(qstat.time_stamp());
}

// A file that can't be opened gives an empty list without a failure, so callers should check the
// size. A line that doesn't parse still adds an empty probe, which keeps positions in step with
// the file.
std::vector<JsonProbe> readJsonLines(const std::string& path) {
  std::vector<JsonProbe> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    JsonProbe probe;
    std::string error;
    EXPECT_TRUE(JsonProbe::parse(line, probe, error)) << error << " in: " << line;
    lines.push_back(probe);
  }
  return lines;
}

std::vector<JsonProbe> eventsOf(const std::vector<JsonProbe>& lines, const std::string& event) {
  std::vector<JsonProbe> found;
  for (const JsonProbe& line : lines) {
    if (line.text("event") == event) found.push_back(line);
  }
  return found;
}

}  // namespace mrv::test::tools
