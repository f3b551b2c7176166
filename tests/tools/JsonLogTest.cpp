// The server's log: every line one JSON object, with the keys each event promises.
#include <unistd.h>

#include <fstream>

#include "protocol/UrlBase64.h"

#include "ServerFixture.h"

namespace mrv::test::tools {
namespace {

// Checks presence only: a key whose value is null or false passes.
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
  // The payload echoed is the single byte "e", and the XOR over one byte is that byte itself.
  echo.set_xor_sum('e');
  step(header, echo.SerializePartialAsString());
  client_->get("/R/%01%FF%22%5C");  // control, non-UTF-8, quote, backslash in the target
  client_->admin("GET", "/status");
  client_->admin("POST", "/publish", "second");
  // Dropping the client closes its keep-alive connection before the server is stopped. The stop
  // has to precede reading the log, since the last line is expected to be the "stop" event.
  client_.reset();
  server_->stop();

  const auto lines = log();
  // Asserted first because the loop over an empty list would check nothing. The later counts are
  // asserted for the same reason, and because the entries are then indexed.
  ASSERT_GE(lines.size(), 10u);
  for (const auto& line : lines) expectKeys(line, {"time", "event"});
  const auto requests = eventsOf(lines, "request");
  // Admin calls are logged under their own event, so just the two framed requests and the
  // malformed target count here.
  ASSERT_EQ(requests.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    expectKeys(requests[i], {"seq", "peer", "server", "method", "client", "new_client",
                             "frame_bytes", "header"});
  }
  EXPECT_TRUE(requests[0].boolean("new_client"));
  EXPECT_FALSE(requests[1].boolean("new_client"));
  // boolean() also returns false for a missing key, so the line above can't tell the two apart
  // without this check.
  EXPECT_TRUE(requests[1].has("new_client"));
  expectKeys(requests[1], {"payload_message", "payload", "echo_check"});
  expectKeys(requests[2], {"seq", "target", "error", "status"});
  // The target is logged percent-decoded. Byte FF isn't valid UTF-8 by itself and appears as
  // U+00FF, which is c3 bf in UTF-8. The control character, quote and backslash come back as they
  // were once the JSON escapes are undone.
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
  const auto started = eventsOf(lines, "start").at(0);
  expectKeys(started, {"addresses", "port", "steps", "pulses"});
  // 16 hexadecimal digits, so 64 bits.
  EXPECT_EQ(started.text("run").size(), 16u) << "a run id in hex";
  EXPECT_EQ(started.number("pid"), ::getpid());
  EXPECT_EQ(lines.back().text("event"), "stop");
}

std::string decodedBase64(const std::string& text) {
  std::string bytes;
  std::string error;
  EXPECT_TRUE(protocol::decodeBase64(text, protocol::Base64Form::Lenient, bytes, error)) << error;
  return bytes;
}

// A string field as the log documents it: text when it is UTF-8, else base64 under _base64.
std::string stringField(const JsonProbe& line, const std::string& path) {
  // The two keys are distinct names, so the presence of the plain one decides which form was
  // logged.
  if (line.has(path)) return line.text(path);
  return decodedBase64(line.text(path + "_base64"));
}

// A string field (hardware_id) and a bytes field (vps_version) carry all 256 byte values, in
// three requests (a header holds at most 255 bytes), and come back from the log byte for byte.
// The first slice is ASCII and stays text.
TEST_F(JsonLogTest, EveryByteOfEveryFieldComesThrough) {
  start();
  std::string all;
  for (int value = 0; value < 256; ++value) all += static_cast<char>(value);
  // The slices cover 100 + 100 + 56 = 256 values without gap or overlap. Both fields carry the
  // same slice, so 100 bytes each already take 200 of the 255 a header may hold. The second slice
  // runs from 100 to 199 and so contains bytes from 128 up that don't form UTF-8.
  const std::pair<size_t, size_t> slices[] = {{0, 100}, {100, 100}, {200, 56}};
  for (const auto& [from, size] : slices) {
    wire::StrUpyRequestHeader header = firstHeader();
    header.set_hardware_id(all.substr(from, size));
    header.set_vps_version(all.substr(from, size));
    ASSERT_EQ(client_->send(header).status, 200);
  }
  const auto requests = eventsOf(log(), "request");
  ASSERT_EQ(requests.size(), 3u);
  std::string hardwareIds;
  std::string versions;
  for (const auto& request : requests) {
    hardwareIds += stringField(request, "header.hardware_id");
    // The bytes field is base64 under its own name whatever it holds, unlike hardware_id, which
    // changes its key.
    versions += decodedBase64(request.text("header.vps_version"));
  }
  EXPECT_EQ(hardwareIds, all);
  EXPECT_EQ(versions, all);
  // Values 0 to 99 include control characters, which JSON can escape, so the first slice still
  // counts as text.
  EXPECT_TRUE(requests[0].has("header.hardware_id"));
  EXPECT_FALSE(requests[1].has("header.hardware_id"));
}

// The ciid reads the same in the header as in the line's client key: hexadecimal.
TEST_F(JsonLogTest, CiidIsHexadecimalInHeaders) {
  start();
  wire::StrUpyRequestHeader header = firstHeader();
  // The first exchange gives the client its ciid, which the second request then carries. That is
  // why requests[1] is the one examined.
  step(header);
  client_->send(header);
  const auto lines = log();
  const auto requests = eventsOf(lines, "request");
  ASSERT_EQ(requests.size(), 2u);
  const std::string client = requests[1].text("client");
  // text() returns "" for a missing key, so without this check the comparisons below would also
  // hold if none of the keys were there.
  ASSERT_FALSE(client.empty());
  EXPECT_EQ(requests[1].text("header.ciid"), client);
  EXPECT_EQ(eventsOf(lines, "response").at(0).text("header.ciid"), client);
}

// Time stamps are numbers in messages too, as in the log's own keys.
TEST_F(JsonLogTest, TimeStampsAreNumbers) {
  start({"publish text:p"});
  wire::StrUpyRequestHeader header = firstHeader();
  wire::QSTAT* seen = header.add_qstats();
  seen->set_id(3);
  seen->set_time_stamp(4321);
  client_->send(header);
  const auto lines = log();
  // Protobuf's usual JSON mapping writes 64-bit integers as strings. number() gives NaN for a
  // string, and NaN equals nothing and isn't greater than 0, so both checks fail if a time stamp
  // is quoted.
  EXPECT_EQ(eventsOf(lines, "request").at(0).number("header.qstats.0.time_stamp"), 4321);
  const auto response = eventsOf(lines, "response").at(0);
  EXPECT_GT(response.number("header.qstat.time_stamp"), 0) << "a number, not a string";
}

// Sets up the server itself rather than through start(), because the log path has to be empty when
// the server is created.
TEST_F(JsonLogTest, NoLogWritesNothing) {
  options_.addresses = {"127.0.0.1"};
  // Port 0 lets the system pick a free port, so the client is made only after the server has
  // started.
  options_.port = 0;
  options_.logPath.clear();
  server_ = std::make_unique<server::ReferenceServer>(options_);
  std::string error;
  ASSERT_TRUE(server_->start(error)) << error;
  client_ = newClient();
  client_->admin("GET", "/status");
  client_.reset();
  server_->stop();
  // Opening for reading doesn't create a file, so a stream that isn't good shows that none was
  // written under this name.
  EXPECT_FALSE(std::ifstream(temp_.file("server.log")).good());
}

}  // namespace
}  // namespace mrv::test::tools
