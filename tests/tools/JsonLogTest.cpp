// The server's log: every line one JSON object, with the keys each event promises.
#include <fstream>

#include "ServerFixture.h"

namespace mrv::test::tools {
namespace {

void expectKeys(const JsonProbe& line, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    EXPECT_TRUE(line.has(key)) << "event " << line.text("event") << " lacks " << key;
  }
}

class JsonLogTest : public ServerFixture {};

TEST_F(JsonLogTest, EveryLineIsAnObjectWithTheKeysOfItsEvent) {
  start({"publish text:first", "echo text:e"}, 30ms);
  wire::StrUpyRequestHeader header = firstHeader();
  step(header);
  wire::StrUpyRequestPayloadEcho echo;
  echo.set_xor_sum('e');
  step(header, echo.SerializePartialAsString());
  client_->get("/R/%01%FF%22%5C");  // control, non-UTF-8, quote, backslash in the target
  client_->admin("GET", "/status");
  client_->admin("POST", "/publish", "second");
  client_.reset();
  server_->stop();

  const auto lines = log();
  ASSERT_GE(lines.size(), 10u);
  for (const auto& line : lines) expectKeys(line, {"time", "event"});
  const auto requests = eventsOf(lines, "request");
  ASSERT_EQ(requests.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    expectKeys(requests[i], {"seq", "peer", "server", "method", "client", "new_client",
                             "frame_bytes", "header"});
  }
  EXPECT_TRUE(requests[0].boolean("new_client"));
  EXPECT_FALSE(requests[1].boolean("new_client"));
  EXPECT_TRUE(requests[1].has("new_client"));
  expectKeys(requests[1], {"payload_message", "payload", "echo_check"});
  expectKeys(requests[2], {"seq", "target", "error", "status"});
  EXPECT_EQ(requests[2].text("target"), "/R/\x01\xc3\xbf\"\\");

  const auto responses = eventsOf(lines, "response");
  ASSERT_EQ(responses.size(), 3u);
  for (const auto& response : responses) expectKeys(response, {"seq", "status", "step"});
  expectKeys(responses[0], {"client", "waited_ms", "frame_bytes", "type", "type_name", "header",
                            "payload_message", "payload"});
  EXPECT_EQ(responses[0].text("type_name"), "QSTAT_ECHO");
  EXPECT_EQ(responses[1].text("type_name"), "QSTAT_UPDATE");
  expectKeys(responses[1], {"pulse_bytes"});
  EXPECT_EQ(responses[2].number("status"), 400);

  expectKeys(eventsOf(lines, "admin").at(0), {"method", "path", "status", "answer"});
  const auto published = eventsOf(lines, "publish");
  ASSERT_EQ(published.size(), 2u);
  for (const auto& line : published) {
    expectKeys(line, {"stream", "index", "time_stamp", "bytes", "origin"});
  }
  expectKeys(eventsOf(lines, "start").at(0), {"addresses", "port", "steps", "pulses"});
  EXPECT_EQ(lines.back().text("event"), "stop");
}

TEST_F(JsonLogTest, NoLogWritesNothing) {
  options_.addresses = {"127.0.0.1"};
  options_.port = 0;
  options_.logPath.clear();
  server_ = std::make_unique<server::ReferenceServer>(options_);
  std::string error;
  ASSERT_TRUE(server_->start(error)) << error;
  client_ = newClient();
  client_->admin("GET", "/status");
  client_.reset();
  server_->stop();
  EXPECT_FALSE(std::ifstream(temp_.file("server.log")).good());
}

}  // namespace
}  // namespace mrv::test::tools
