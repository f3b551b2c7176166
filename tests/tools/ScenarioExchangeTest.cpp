// A scenario's script run by one client over HTTP, step by step, with the checks of the Echo
// answer and the Proxy report in the log.
#include "ServerFixture.h"
#include "protocol/MessageTypes.h"
#include "protocol/ZlibDump.h"

namespace mrv::test::tools {
namespace {

using namespace protocol;

// Casts the decoded payload to the expected message type. On a mismatch it records a failure and
// returns a static empty message, so the test can go on without a null pointer. The result
// otherwise refers into the exchange and is valid only as long as its payload.
template <typename Payload>
const Payload& payloadOf(const Exchange& exchange) {
  static const Payload kMissing;
  const auto* payload = dynamic_cast<const Payload*>(exchange.response.payload.get());
  EXPECT_NE(payload, nullptr) << "type " << exchange.response.type();
  return payload == nullptr ? kMissing : *payload;
}

// The answer a client gives to an Echo. Calling mutable_error_dump() is enough to mark that field
// as present, so it is written although it is empty.
std::string echoAnswer(int32_t xorSum) {
  wire::StrUpyRequestPayloadEcho echo;
  echo.mutable_error_dump();
  echo.set_xor_sum(xorSum);
  return echo.SerializePartialAsString();
}

// The request line that carries `key`; fails the test when none does.
JsonProbe requestWith(const std::vector<JsonProbe>& lines, const char* key) {
  // Takes the first matching line, so a key that several requests log gives the earliest one.
  // After a failure the empty probe lets the remaining checks run.
  for (const auto& line : eventsOf(lines, "request")) {
    if (line.has(key)) return line;
  }
  ADD_FAILURE() << "no request line with " << key;
  return {};
}

class ScenarioExchangeTest : public ServerFixture {};

TEST_F(ScenarioExchangeTest, ScriptIsAnsweredInOrder) {
  // Each request uses up one answering step. "delay" gives no answer itself and only holds back
  // the "nop" behind it, so these nine directives make eight answers.
  start({"shutup 30", "reject 10.0.0.1 192.168.1.2 ipv6:::1", "echo hex:010204", "proxy",
         "wakeup 3 text:\"account reset\"", "http 503 text:busy", "delay 150ms", "nop",
         "command 2048 hex:abcd"},
        100ms);
  wire::StrUpyRequestHeader header = firstHeader();

  Exchange answer = step(header);
  ASSERT_EQ(answer.response.type(), strupdate::QSTAT_SHUTUP);
  EXPECT_EQ(payloadOf<wire::StrUpyResponsePayloadShutup>(answer).silence_seconds(), 30);

  answer = step(header);
  ASSERT_EQ(answer.response.type(), strupdate::QSTAT_REJECT);
  // Refers into answer, so it must not be used after the next assignment to answer.
  const auto& reject = payloadOf<wire::StrUpyResponsePayloadReject>(answer);
  ASSERT_EQ(reject.ipv4_servers_size(), 2);
  EXPECT_EQ(reject.ipv4_servers(0), 167772161);
  EXPECT_EQ(static_cast<uint32_t>(reject.ipv4_servers(1)), 0xC0A80102u);
  ASSERT_EQ(reject.ipv6_servers_size(), 1);
  // ::1 as 16 bytes in network order: fifteen zeros and a one.
  EXPECT_EQ(reject.ipv6_servers(0), std::string(15, '\0') + "\x01");

  answer = step(header);
  ASSERT_EQ(answer.response.type(), strupdate::QSTAT_ECHO);
  EXPECT_EQ(payloadOf<wire::StrUpyResponsePayloadEcho>(answer).data(), "\x01\x02\x04");

  // 7 is the XOR of the echoed bytes, 1 ^ 2 ^ 4. The header now names Echo as the last type
  // received, so the server reads this payload as an Echo answer.
  answer = step(header, echoAnswer(7));
  ASSERT_EQ(answer.response.type(), strupdate::QSTAT_PROXY);
  EXPECT_TRUE(answer.response.payloadBytes.empty());

  wire::StrUpyRequestPayloadProxy report;
  report.mutable_error_dump();
  report.set_local_ip(16777343);  // 127.0.0.1, first octet in the low byte
  report.set_proxy_type(0);
  answer = step(header, report.SerializePartialAsString());
  ASSERT_EQ(answer.response.type(), strupdate::QSTAT_WAKEUP);
  EXPECT_EQ(payloadOf<wire::StrUpyResponsePayloadWakeUp>(answer).event(), 3);
  EXPECT_EQ(payloadOf<wire::StrUpyResponsePayloadWakeUp>(answer).event_text(), "account reset");

  // Sent without step(), because a plain HTTP error holds no frame whose state could be applied.
  // The header stays as it was for the retry.
  const Exchange failed = client_->send(header);
  EXPECT_EQ(failed.status, 503);
  EXPECT_EQ(failed.body, "busy");

  wire::StrUpyRequestPayload errorReport;
  errorReport.mutable_error_dump()->set_error_code(503);
  // The dump travels deflated, yet the log must show it as readable text under dump_text.
  errorReport.mutable_error_dump()->set_dump(deflateDump("busy"));
  const Exchange delayed =
      client_->post(ExchangeClient::target(header), errorReport.SerializePartialAsString());
  ASSERT_TRUE(delayed.decoded) << delayed.status << " " << delayed.body;
  EXPECT_EQ(delayed.response.type(), strupdate::QSTAT_NOP);
  // Leaves 5 ms of timer slack below the 150 ms of the delay step.
  EXPECT_GE(delayed.millis, 145);
  // post() leaves the header alone, so the state is taken over by hand before the next step.
  ExchangeClient::apply(delayed.response, header);

  answer = step(header);
  EXPECT_EQ(answer.response.type(), 2048);
  // A type given by number carries its bytes as written in the script, so they are compared raw.
  EXPECT_EQ(answer.response.payloadBytes, "\xab\xcd");
  // The script has run out, so the request is held for 100 ms and answered with none.
  EXPECT_EQ(step(header).response.type(), strupdate::QSTAT_NONE);

  const auto lines = log();
  const JsonProbe echoed = requestWith(lines, "echo_check");
  EXPECT_EQ(echoed.number("echo_check.expected"), 7);
  EXPECT_EQ(echoed.number("echo_check.received"), 7);
  EXPECT_TRUE(echoed.boolean("echo_check.ok"));
  const JsonProbe reported = requestWith(lines, "proxy_report");
  EXPECT_TRUE(reported.boolean("proxy_report.received"));
  // The report keeps the first octet in the low byte: 16777343 is 0x0100007F. The log shows it
  // both as an address and, under payload, as the raw number.
  EXPECT_EQ(reported.text("proxy_report.local_ip"), "127.0.0.1");
  EXPECT_EQ(reported.number("payload.local_ip"), 16777343);
  const JsonProbe posted = requestWith(lines, "dump_text");
  EXPECT_EQ(posted.text("dump_text"), "busy");
  EXPECT_EQ(posted.text("payload_from"), "body");
  EXPECT_EQ(posted.text("method"), "POST");
  EXPECT_EQ(posted.number("payload.error_dump.error_code"), 503);
}

TEST_F(ScenarioExchangeTest, WrongEchoAnswerIsLoggedAsFailed) {
  start({"echo text:abc", "nop"});
  wire::StrUpyRequestHeader header = firstHeader();
  step(header);
  step(header, echoAnswer(0x55));
  const JsonProbe check = requestWith(log(), "echo_check");
  // 0x61 ^ 0x62 ^ 0x63 is 0x60, so the 0x55 sent above is a wrong sum.
  EXPECT_EQ(check.number("echo_check.expected"), 'a' ^ 'b' ^ 'c');
  EXPECT_EQ(check.number("echo_check.received"), 0x55);
  // Asserts that the key exists, so that a missing result can't pass for a false one.
  EXPECT_TRUE(check.has("echo_check.ok"));
  EXPECT_FALSE(check.boolean("echo_check.ok"));
  EXPECT_EQ(server_->service().clients()[0].echoFailed, 1u);
}

TEST_F(ScenarioExchangeTest, MissingEchoAnswerIsLoggedAsFailed) {
  start({"echo text:abc", "nop"});
  wire::StrUpyRequestHeader header = firstHeader();
  step(header);
  // step() had set the type to Echo. Overwriting it makes the next request come without an Echo
  // answer, which is logged with a null sum and a failed check.
  header.mutable_qstat()->set_type(strupdate::QSTAT_NONE);  // as if the Echo never arrived
  step(header);
  const JsonProbe check = requestWith(log(), "echo_check");
  EXPECT_TRUE(check.isNull("echo_check.received"));
  EXPECT_TRUE(check.has("echo_check.ok"));
  EXPECT_FALSE(check.boolean("echo_check.ok"));
}

TEST_F(ScenarioExchangeTest, PulsesStepSendsPendingPulsesBeforeTheNextStep) {
  // The publish steps give no answer, so the first request gets the Echo even though two pulses
  // are already waiting. "pulses" then hands out both, one per request, before the script moves on
  // to "nop".
  start({"publish text:a", "publish text:b", "echo", "pulses", "nop"}, 50ms);
  wire::StrUpyRequestHeader header = firstHeader();
  EXPECT_EQ(step(header).response.type(), strupdate::QSTAT_ECHO);
  EXPECT_EQ(types(header, 4),
            (std::vector<int32_t>{strupdate::QSTAT_UPDATE, strupdate::QSTAT_UPDATE,
                                  strupdate::QSTAT_NOP, strupdate::QSTAT_NONE}));
}

TEST_F(ScenarioExchangeTest, HoldStepWaitsOneRoundThenTheScriptGoesOn) {
  // "hold" uses up one request: it waits out the 120 ms and is answered with none. Only the
  // request after it gets the "nop".
  start({"hold", "nop"}, 120ms);
  wire::StrUpyRequestHeader header = firstHeader();
  const Exchange held = step(header);
  EXPECT_EQ(held.response.type(), strupdate::QSTAT_NONE);
  EXPECT_GE(held.millis, 110);
  EXPECT_EQ(step(header).response.type(), strupdate::QSTAT_NOP);
}

TEST_F(ScenarioExchangeTest, RepeatStartsTheScriptAgain) {
  start({"nop", "proxy", "repeat"});
  wire::StrUpyRequestHeader header = firstHeader();
  // "repeat" takes no request of its own: the third exchange is already the first step again.
  EXPECT_EQ(types(header, 5), (std::vector<int32_t>{strupdate::QSTAT_NOP, strupdate::QSTAT_PROXY,
                                                    strupdate::QSTAT_NOP, strupdate::QSTAT_PROXY,
                                                    strupdate::QSTAT_NOP}));
}

TEST_F(ScenarioExchangeTest, ScriptWithoutAnswerDoesNotSpin) {
  // No step here ever answers, so working through the script within one request could go on
  // forever. The server has to break off and answer none.
  start({"delay 1ms", "repeat"}, 50ms);
  wire::StrUpyRequestHeader header = firstHeader();
  const Exchange answer = step(header);
  EXPECT_EQ(answer.response.type(), strupdate::QSTAT_NONE);
  EXPECT_LT(answer.millis, 2000);
}

TEST_F(ScenarioExchangeTest, FrameStepIsSentAsGiven) {
  // 3, 0: a frame with an empty header; then a frame with a wrong marker.
  start({"frame hex:0300", "frame hex:0900ff"});
  wire::StrUpyRequestHeader header = firstHeader();
  const Exchange empty = client_->send(header);
  // The length is given because the literal contains a zero byte, which would otherwise end the
  // string. The body must match byte for byte, with nothing wrapped around it.
  EXPECT_EQ(empty.body, std::string("\x03\x00", 2));
  const Exchange broken = client_->send(header);
  EXPECT_EQ(broken.body, std::string("\x09\x00\xff", 3));
  // The test client refuses marker 9, so decoded stays false although the HTTP exchange itself
  // went through.
  EXPECT_FALSE(broken.decoded);
}

TEST_F(ScenarioExchangeTest, EveryClientRunsTheScriptFromItsStart) {
  start({"nop", "proxy"});
  wire::StrUpyRequestHeader first = firstHeader();
  wire::StrUpyRequestHeader second = firstHeader("ffffffffffffffffffffffffffffffff");
  EXPECT_EQ(step(first).response.type(), strupdate::QSTAT_NOP);
  // The other guid makes this a second client. It gets the first step although the first client
  // has already used it, so the script position is kept per client.
  EXPECT_EQ(step(second).response.type(), strupdate::QSTAT_NOP);
  EXPECT_EQ(step(first).response.type(), strupdate::QSTAT_PROXY);
}

TEST_F(ScenarioExchangeTest, BadScenarioFileStopsTheStartWithEveryFault) {
  test::writeFileBytes(temp_.file("bad.scenario"),
                       "nop\nshutp 3\nshutup soon\n# fine\necho hex:0g\nhttp 42\n");
  options_.scenarioPath = temp_.file("bad.scenario");
  options_.port = 0;
  server::ReferenceServer server(options_);
  std::string error;
  ASSERT_FALSE(server.start(error));
  EXPECT_NE(error.find("bad.scenario:2: unknown directive 'shutp'"), std::string::npos) << error;
  EXPECT_NE(error.find("bad.scenario:3: shutup: 'soon'"), std::string::npos) << error;
  EXPECT_NE(error.find("bad.scenario:5: echo: hex:"), std::string::npos) << error;
  EXPECT_NE(error.find("bad.scenario:6: http: '42'"), std::string::npos) << error;
  // The two good lines must not be reported, and the comment line still has to count, or the later
  // numbers would be off by one.
  EXPECT_EQ(error.find(":1:"), std::string::npos) << error;
  EXPECT_EQ(error.find(":4:"), std::string::npos) << error;
}

}  // namespace
}  // namespace mrv::test::tools
