// Requests the server cannot read get 400 (404 for other paths) with a message saying why,
// and the server goes on answering.
#include <httplib.h>

#include "ServerFixture.h"
#include "protocol/MessageTypes.h"
#include "protocol/UrlBase64.h"

namespace mrv::test::tools {
namespace {

// One row of the table: a request to send and the refusal expected for it. badRequests() builds
// the rows and the parameterized test sends one per run. The name also ends the generated test
// name, so it must be unique and hold only letters, digits or underscores.
struct BadRequest {
  const char* name;
  std::string target;
  std::string body;  // POST when not empty
  int status;
  // Only a fragment of the text: the test looks for it with find() in the response body and again
  // in the logged error.
  const char* message;
};

// GoogleTest finds this overload through the namespace of BadRequest and prints the row's name on
// a failure instead of the raw bytes of the struct.
void PrintTo(const BadRequest& bad, std::ostream* out) {
  *out << bad.name;
}

// Lays out marker 3, one byte of header length, the header and the payload, then encodes the
// whole. The header "\x0a\x7f" gives the bytes 03 02 0a 7f. The length is cast to a single byte,
// so a header must stay under 256 bytes.
std::string framed(const std::string& header, const std::string& payload = "") {
  return "/R/" + protocol::encodeUrlBase64(std::string(1, '\x03') +
                                           static_cast<char>(header.size()) + header + payload);
}

// Partial serialization skips protobuf's check for required fields, so this header can be written
// with qstats[0].id unset.
std::string qstatsWithoutId() {
  wire::StrUpyRequestHeader header;
  header.add_qstats()->set_time_stamp(5);
  return header.SerializePartialAsString();
}

// Naming Echo as the last type received makes the server read the payload as
// StrUpyRequestPayloadEcho, which the two payload rows depend on.
std::string echoHeader() {
  wire::StrUpyRequestHeader header;
  header.mutable_qstat()->set_id(1);
  header.mutable_qstat()->set_type(strupdate::QSTAT_ECHO);
  return header.SerializePartialAsString();
}

std::vector<BadRequest> badRequests() {
  const std::string header = ServerFixture::firstHeader().SerializePartialAsString();
  std::string plusAndSlash = framed(header);
  // Index 3 is the first character after "/R/", so this replaces the second base64 character.
  // Length and padding stay right and the alphabet is the only fault.
  plusAndSlash[4] = '+';
  // Every row breaks one rule. HeaderPastEnd announces 9 header bytes and brings one;
  // HeaderNotProtobuf opens a field of 127 bytes and then ends. WrongMarker gives its length
  // because the zero byte would otherwise end the string.
  return {
      {"OtherPath", "/index.html", "", 404, "not an exchange request"},
      {"EmptyFrame", "/R/", "", 400, "no frame"},
      {"NotBase64", "/R/A*AA", "", 400, "not in the base64 alphabet"},
      {"StandardAlphabet", plusAndSlash, "", 400, "'+' and '/' are written"},
      {"PaddingMissing", "/R/AwA", "", 400, "padding missing"},
      {"PaddingInside", "/R/A=AA", "", 400, "'=' inside"},
      {"WrongMarker", "/R/" + protocol::encodeUrlBase64(std::string("\x04\x00", 2)), "", 400,
       "not the frame marker"},
      {"ShortFrame", "/R/" + protocol::encodeUrlBase64("\x03"), "", 400, "shorter than"},
      {"HeaderPastEnd", "/R/" + protocol::encodeUrlBase64("\x03\x09\x08"), "", 400, "runs past"},
      {"HeaderNotProtobuf", framed("\x0a\x7f"), "", 400, "not a valid StrUpyRequestHeader"},
      {"QstatWithoutId", framed(qstatsWithoutId()), "", 400, "qstats[0].id"},
      {"PayloadNotProtobuf", framed(echoHeader(), "\xff\xff"), "", 400,
       "not a valid StrUpyRequestPayloadEcho"},
      {"PayloadTwice", framed(echoHeader(), "\x10\x07"), "\x10\x07", 400, "both in the frame"},
  };
}

class MalformedRequestTest : public ServerFixture,
                             public ::testing::WithParamInterface<BadRequest> {};

TEST_P(MalformedRequestTest, IsRefusedWithAMessageAndTheServerGoesOn) {
  start({"nop"});
  const BadRequest& bad = GetParam();
  const Exchange refused =
      bad.body.empty() ? client_->get(bad.target) : client_->post(bad.target, bad.body);
  EXPECT_EQ(refused.status, bad.status);
  EXPECT_NE(refused.body.find(bad.message), std::string::npos) << refused.body;

  wire::StrUpyRequestHeader header = firstHeader();
  // NOP is the script's only step, so getting it here also shows that the refused request used up
  // no step.
  EXPECT_EQ(step(header).response.type(), strupdate::QSTAT_NOP);
  const auto lines = log();
  const auto requests = eventsOf(lines, "request");
  // Refused requests are logged too. The check is fatal because requests[0] is read next.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].text("error").find(bad.message), std::string::npos);
  EXPECT_EQ(server_->service().status().refused, 1u);
}

INSTANTIATE_TEST_SUITE_P(Requests, MalformedRequestTest, ::testing::ValuesIn(badRequests()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerFixture, MethodsOtherThanGetAndPostAreRefusedWithAText) {
  start();
  httplib::Client http("127.0.0.1", server_->port());
  // AwA= decodes to the bytes 3 and 0, a frame with an empty header, so the method is what gets
  // refused.
  const auto result = http.Put("/R/AwA=", "x", "text/plain");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 405);
  EXPECT_EQ(result->get_header_value("Allow"), "GET, POST");
  EXPECT_NE(result->body.find("GET or POST"), std::string::npos) << result->body;
}

TEST_F(ServerFixture, OversizedBodyIsRefusedAndTheConnectionGoesOn) {
  start({"nop"});
  const std::string target = ExchangeClient::target(firstHeader());
  // The target is a good one and the body is 2 MiB, so size alone decides. The same target is then
  // sent by GET and must still receive the script's first step.
  const Exchange refused = client_->post(target, std::string(size_t(2) << 20, 'x'));
  EXPECT_EQ(refused.status, 413);
  EXPECT_NE(refused.body.find("larger than"), std::string::npos) << refused.body;
  const Exchange answer = client_->get(target);
  ASSERT_TRUE(answer.decoded) << answer.status << " " << answer.body;
  EXPECT_EQ(answer.response.type(), strupdate::QSTAT_NOP);
}

TEST_F(ServerFixture, AbsoluteFormTargetIsReadAsAProxyWouldPassIt) {
  start({"nop"});
  const std::string target = ExchangeClient::target(firstHeader());
  // The request line carries scheme and host before the path, while the connection still goes to
  // the test server. The server has to drop that prefix before it looks for "/R/".
  const Exchange answer = client_->get("http://update.example" + target);
  ASSERT_TRUE(answer.decoded) << answer.status << " " << answer.body;
  EXPECT_EQ(answer.response.type(), strupdate::QSTAT_NOP);
}

}  // namespace
}  // namespace mrv::test::tools
