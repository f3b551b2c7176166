/*
 * Runs a reference server inside the test process and talks to it as a client would. A test sets
 * options_ first, then calls start(), which starts the server and makes the first client on the
 * port it got. step() sends a header and writes the answer back into it, so the next request made
 * with that header continues the conversation. TearDown() drops the client before it stops the
 * server.
 */
#include "ServerFixture.h"

namespace mrv::test::tools {

void ServerFixture::TearDown() {
  client_.reset();
  // server_ is null in a test that never called start().
  if (server_) server_->stop();
}

void ServerFixture::start(const std::vector<std::string>& lines, std::chrono::milliseconds hold) {
  options_.addresses =
      options_.addresses.empty() ? std::vector<std::string>{"127.0.0.1"} : options_.addresses;
  // Port 0 lets the system choose a free port. newClient() asks the server for it, so clients can
  // be made only after the start.
  options_.port = 0;
  options_.logPath = temp_.file("server.log");
  options_.scenarioLines = lines;
  options_.service.hold = hold;
  server_ = std::make_unique<server::ReferenceServer>(options_);
  std::string error;
  ASSERT_TRUE(server_->start(error)) << error;
  client_ = newClient();
}

std::vector<JsonProbe> ServerFixture::log() {
  // Flushed first, so that the lines logged so far are in the file when it is read.
  server_->flushLog();
  return readJsonLines(options_.logPath);
}

std::unique_ptr<ExchangeClient> ServerFixture::newClient() const {
  return std::make_unique<ExchangeClient>("127.0.0.1", server_->port());
}

wire::StrUpyRequestHeader ServerFixture::firstHeader(const std::string& guid) {
  wire::StrUpyRequestHeader header;
  header.set_guid(guid);
  // The explicit length keeps the two zero bytes, which would otherwise end the string.
  header.set_vps_version(std::string("\x02\x01\x00\x00", 4));
  header.set_round_time(300);
  header.set_client_type(1);
  return header;
}

wire::StrUpyRequestHeader ServerFixture::headerHaving(int64_t stamp) {
  wire::StrUpyRequestHeader header = firstHeader();
  wire::QSTAT* seen = header.add_qstats();
  seen->set_id(3);
  seen->set_time_stamp(stamp);
  return header;
}

std::string ServerFixture::pulseOf(const Exchange& exchange) {
  // The cast gives null for a payload of another type and for no payload at all, so both end in
  // the same text.
  const auto* update =
      dynamic_cast<const wire::StrUpyResponsePayloadUpdate*>(exchange.response.payload.get());
  return update == nullptr ? std::string("<no update payload>") : update->pulse();
}

std::vector<int32_t> ServerFixture::types(wire::StrUpyRequestHeader& header, size_t count) {
  std::vector<int32_t> seen;
  for (size_t i = 0; i < count; ++i) seen.push_back(step(header).response.type());
  return seen;
}

Exchange ServerFixture::step(wire::StrUpyRequestHeader& header, const std::string& payload) {
  Exchange exchange = client_->send(header, payload);
  EXPECT_EQ(exchange.status, 200) << exchange.body;
  EXPECT_TRUE(exchange.decoded) << exchange.response.error;
  ExchangeClient::apply(exchange.response, header);
  // The client type belongs to the first request alone; the later ones go out without it.
  header.clear_client_type();
  return exchange;
}

}  // namespace mrv::test::tools
