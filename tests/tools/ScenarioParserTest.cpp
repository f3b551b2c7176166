// Scenario text into steps and pulse supplies; faults reported with their line.
#include <gtest/gtest.h>

#include "mrvwire/strupdate.pb.h"
#include "protocol/MessageTypes.h"
#include "server/ScenarioParser.h"
#include "support/TempFolder.h"

namespace mrv::test::tools {
namespace {

using namespace server;

// Serialized without the check for required fields, so a payload that has just some of its fields
// set still yields bytes to compare with the parser's.
template <typename Message>
std::string bytesOf(const Message& message) {
  return message.SerializePartialAsString();
}

std::string shutupPayload(int32_t seconds) {
  wire::StrUpyResponsePayloadShutup shutup;
  shutup.set_silence_seconds(seconds);
  return bytesOf(shutup);
}

std::string rejectPayload() {
  wire::StrUpyResponsePayloadReject reject;
  reject.add_ipv4_servers(167772161);
  reject.add_ipv4_servers(static_cast<int32_t>(0xC0A80102u));
  reject.add_ipv6_servers(std::string(15, '\0') + "\x01");
  return bytesOf(reject);
}

std::string echoPayload(const std::string& data) {
  wire::StrUpyResponsePayloadEcho echo;
  echo.set_data(data);
  return bytesOf(echo);
}

std::string wakeUpPayload(int32_t event, const char* text) {
  wire::StrUpyResponsePayloadWakeUp wakeUp;
  wakeUp.set_event(event);
  // A null text leaves event_text unset, so the payload of `wakeup 3` holds the event alone.
  if (text != nullptr) wakeUp.set_event_text(text);
  return bytesOf(wakeUp);
}

// One line and the step it must give. The defaults at the end are what a step holds when its
// directive says nothing about them: status 200, no duration and no echo sum.
struct StepCase {
  const char* line;
  StepKind kind;
  int32_t type;
  std::string payload;
  int status = 200;
  int64_t millis = 0;
  std::optional<uint8_t> echoXor = std::nullopt;
};

TEST(ScenarioParserTest, EveryStepSyntax) {
  // A bare directive differs from one with an argument: `shutup` has an empty payload, while
  // `shutup 0` carries a field holding zero. The echo sum is the XOR of the data, so 010204 gives
  // 1 ^ 2 ^ 4 = 7; a bare `echo` has the sum 0, which is not the same as having none. Payloads
  // with a zero byte need an explicit length, or the literal would end there.
  const StepCase cases[] = {
      {"none", StepKind::kMessage, 256, ""},
      {"nop", StepKind::kMessage, 3840, ""},
      {"proxy", StepKind::kMessage, 1536, ""},
      {"shutup 30", StepKind::kMessage, 512, shutupPayload(30)},
      {"shutup 0", StepKind::kMessage, 512, shutupPayload(0)},
      {"shutup", StepKind::kMessage, 512, ""},
      {"reject 10.0.0.1 192.168.1.2 ipv6:::1", StepKind::kMessage, 768, rejectPayload()},
      {"reject", StepKind::kMessage, 768, ""},
      {"echo hex:010204", StepKind::kMessage, 1024, echoPayload("\x01\x02\x04"), 200, 0, 7},
      {"echo", StepKind::kMessage, 1024, "", 200, 0, 0},
      {"wakeup 3", StepKind::kMessage, 1792, wakeUpPayload(3, nullptr)},
      {"wakeup 1 text:\"go on\"", StepKind::kMessage, 1792, wakeUpPayload(1, "go on")},
      {"wakeup 2 hex:6869", StepKind::kMessage, 1792, wakeUpPayload(2, "hi")},
      {"command 0x800 hex:abcd", StepKind::kMessage, 2048, "\xab\xcd"},
      {"command 0", StepKind::kMessage, 0, ""},
      {"frame hex:0300", StepKind::kFrame, 0, std::string("\x03\x00", 2)},
      {"http 503 text:busy", StepKind::kHttp, 0, "busy", 503},
      {"http 204", StepKind::kHttp, 0, "", 204},
      {"delay 250ms", StepKind::kDelay, 0, "", 200, 250},
      {"hold", StepKind::kHold, 0, ""},
      {"pulses", StepKind::kPulses, 0, ""},
      {"repeat", StepKind::kRepeat, 0, ""},
  };
  const ScenarioParser parser;
  for (const StepCase& c : cases) {
    // A new step for each line, so that a field left over from the line before can't pass for a
    // parsed one.
    ScenarioStep step;
    std::string error;
    ASSERT_TRUE(parser.parseStep(c.line, step, error)) << c.line << ": " << error;
    EXPECT_EQ(step.kind, c.kind) << c.line;
    EXPECT_EQ(step.type, c.type) << c.line;
    EXPECT_EQ(step.payload, c.payload) << c.line;
    EXPECT_EQ(step.status, c.status) << c.line;
    EXPECT_EQ(step.duration.count(), c.millis) << c.line;
    EXPECT_EQ(step.echoXor, c.echoXor) << c.line;
    EXPECT_EQ(step.text, c.line) << "the step's text for logs";
  }
}

// The frame is the marker 03, the header length 07, seven header bytes and then the payload.
// Inside the header the type is the varint 80 08, which is 8 * 128 = 1024. The parser has to look
// into these raw bytes to learn the type and the echo sum, here 0x61 ^ 0x62 = 3.
TEST(ScenarioParserTest, FrameStepKnowsTheEchoItCarries) {
  // header {qstat {id 1 type 1024}}, payload {data "ab"}
  ScenarioStep step;
  std::string error;
  ASSERT_TRUE(
      ScenarioParser().parseStep("frame hex:0307320508011880081202"
                                 "6162",
                                 step, error))
      << error;
  EXPECT_EQ(step.type, strupdate::QSTAT_ECHO);
  EXPECT_EQ(step.echoXor, 'a' ^ 'b');
}

TEST(ScenarioParserTest, FaultsNameTheirLineAndWhatIsWrong) {
  // Each message is a fragment that the reported error must contain. Quotes only join words, so
  // `wakeup 1 "go on"` still lacks the prefix that makes a byte string, and `every` without a
  // duration is a usage error while `every 5` is a duration without its unit.
  const std::pair<const char*, const char*> cases[] = {
      {"dance", "unknown directive 'dance'"},
      {"shutup x", "shutup: 'x' is not a number of seconds"},
      {"shutup 1 2", "usage: shutup [SECONDS]"},
      {"reject 1.2.3", "neither a dotted IPv4"},
      {"reject ipv6:zz", "not an IPv6 address"},
      {"echo abc", "is not a byte string"},
      {"wakeup", "usage: wakeup EVENT [BYTES]"},
      {"wakeup 1 \"go on\"", "is not a byte string"},
      {"command", "usage: command TYPE [BYTES]"},
      {"http 99", "http: '99' is not an HTTP status"},
      {"delay 10", "needs a unit"},
      {"frame", "usage: frame BYTES"},
      {"hold now", "usage: hold"},
      {"echo \"open", "is not closed"},
      {"publish", "usage: publish BYTES"},
      {"publish-folder", "usage: publish-folder FOLDER"},
      {"generate 3", "usage: generate COUNT SIZE"},
      {"generate 0 10", "pulse count"},
      {"generate 3 10 every", "usage: generate"},
      {"generate 3 10 every 5", "needs a unit"},
  };
  for (const auto& [line, message] : cases) {
    Scenario scenario;
    std::vector<std::string> errors;
    EXPECT_FALSE(
        ScenarioParser().parse(std::string("nop\n") + line + "\n", "s.txt", scenario, errors))
        << line;
    ASSERT_EQ(errors.size(), 1u) << line;
    // rfind with position 0 matches at the very start or not at all, so this checks a prefix.
    EXPECT_EQ(errors[0].rfind("s.txt:2: ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(message), std::string::npos) << errors[0];
  }
}

TEST(ScenarioParserTest, PulseSuppliesKeepTheirOrderAndFolder) {
  TempFolder folder;
  test::writeFileBytes(folder.file("p.bin"), "filed");
  protocol::ByteSourceRules rules;
  // Relative names in `publish file:` and `publish-folder` are resolved against this folder;
  // without it p.bin would not be found where it was written.
  rules.baseFolder = folder.path();
  Scenario scenario;
  std::vector<std::string> errors;
  // Steps and pulse directives are mixed on purpose: the parser sorts them into two lists, each in
  // the order of the text. The message may call errors.front() because gtest evaluates it only
  // when the assertion fails.
  ASSERT_TRUE(ScenarioParser(rules).parse(
      "publish file:p.bin\n  # comment\n\ngenerate 3 100\nnop\npublish-folder pulses\n"
      "generate 2 10 every 1s\nproxy\n",
      "s", scenario, errors))
      << errors.front();
  ASSERT_EQ(scenario.pulses.size(), 4u);
  EXPECT_EQ(scenario.pulses[0].bytes, "filed");
  // The origin is the scenario's name and the line number, which ties a published pulse to its
  // directive.
  EXPECT_EQ(scenario.pulses[0].origin, "s:1");
  EXPECT_EQ(scenario.pulses[1].kind, PulseSupply::Kind::kGenerate);
  EXPECT_EQ(scenario.pulses[1].count, 3u);
  // Without `every` the interval is zero; `every 1s` further down gives 1000 milliseconds.
  EXPECT_EQ(scenario.pulses[1].every.count(), 0);
  EXPECT_EQ(scenario.pulses[2].folder, folder.path() + "/pulses");
  EXPECT_EQ(scenario.pulses[3].every.count(), 1000);
  ASSERT_EQ(scenario.steps.size(), 2u);
  EXPECT_EQ(scenario.steps[1].type, strupdate::QSTAT_PROXY);
}

// parseStep() must yield exactly one step, so it turns down a pulse directive that parse() would
// accept, and also a line holding just a comment, each with its own message.
TEST(ScenarioParserTest, PulseDirectiveIsNoStep) {
  ScenarioStep step;
  std::string error;
  EXPECT_FALSE(ScenarioParser().parseStep("generate 1 1", step, error));
  EXPECT_NE(error.find("not a step"), std::string::npos);
  EXPECT_FALSE(ScenarioParser().parseStep("  # nothing", step, error));
  EXPECT_NE(error.find("no step"), std::string::npos);
}

}  // namespace
}  // namespace mrv::test::tools
