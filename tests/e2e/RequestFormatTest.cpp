// What the library puts on the wire: method, header lines, target, the URL encoding of the
// frame, and the session fields of the request header.
#include <algorithm>
#include <cctype>
#include <set>

#include "doubles/EngineDouble.h"
#include "e2e/harness/E2eTest.h"
#include "e2e/support/ResponseFrames.h"
#include "strupdate/WireFormat.h"

namespace mrv::test::e2e {
namespace {

constexpr int32_t kClientType = 7;
// Four different bytes, none of them zero, so the test shows the byte order and can compare with a
// plain literal: 0D 0C 0B 0A.
constexpr uint32_t kEngineVersion = 0x0A0B0C0D;

// Header names don't depend on case, so they are lowered before they are compared. The set drops
// order and repeats, so a name sent twice would not show here.
std::set<std::string> lowerCaseNames(const RecordedRequest& request) {
  std::set<std::string> names;
  // Taken by value because the transform changes the name in place.
  for (std::string name : request.headerNames()) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    names.insert(name);
  }
  return names;
}

// The lines every request carries; libcurl adds Accept on its own.
void expectFixedHeaderLines(const RecordedRequest& request) {
  EXPECT_EQ(request.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(request.header("Pragma"), "no-cache");
  EXPECT_EQ(request.header("Connection"), "keep-alive");
  EXPECT_EQ(request.header("Host"), kServerHost);
  // "Expect:" in the list only stops libcurl from sending one.
  EXPECT_FALSE(request.hasHeader("Expect"));
}

void expectWellFormedTarget(const RecordedRequest& request) {
  // Searching backwards from position 0 can match at the start alone, which makes this a test for
  // the prefix.
  EXPECT_EQ(request.target.rfind("/R/", 0), 0u) << request.target;
  ASSERT_TRUE(request.frame.base64Valid) << request.frame.text;
  ASSERT_TRUE(request.frame.layoutValid);
  ASSERT_TRUE(request.frame.headerParsed);
  // Encoding the decoded bytes again must give the same text, which also catches a wrong alphabet
  // or padding that a lenient decoder would let through.
  EXPECT_EQ(request.frame.text, RequestFrame::encodeUrlBase64(request.frame.bytes));
}

// Whatever offset the ciid lands on, one copy of FB EF BE starts on a base64 group and encodes
// as "++++" (sent as "----"), and five FF bytes hold a group that encodes as "////" ("____").
std::string ciidWithBothReplacedCharacters() {
  const std::string plus = "\xFB\xEF\xBE";
  // The single zero bytes put the copies at offsets 0, 4 and 8, which are 0, 1 and 2 modulo 3, so
  // one of them is aligned wherever the ciid starts. At most two of the five FF bytes fall before
  // a group boundary, which leaves a full group of three.
  return plus + '\0' + plus + '\0' + plus + std::string(5, '\xFF');
}

class RequestFormat : public E2eTest {};

TEST_F(RequestFormat, RequestsCarryTheSessionInAnUrlSafeFrameWithTheFixedHeaderLines) {
  EngineDouble::instance().setVersion(kEngineVersion);
  startSession(kClientType);

  const std::optional<RecordedRequest> first = awaitRequest(*server_, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->method, "GET");
  EXPECT_TRUE(first->body.empty());
  expectWellFormedTarget(*first);
  expectFixedHeaderLines(*first);
  // The exact set also shows that a GET sends no Content-Length.
  EXPECT_EQ(lowerCaseNames(*first),
            (std::set<std::string>{"accept", "connection", "content-type", "host", "pragma"}));
  const StrUpyRequestHeader& header = first->frame.header;
  EXPECT_EQ(header.guid(), kGuid);
  EXPECT_EQ(header.vps_version(), std::string("\x0D\x0C\x0B\x0A"));
  EXPECT_EQ(header.round_time(), 300);
  ASSERT_TRUE(header.has_client_type());
  EXPECT_EQ(header.client_type(), kClientType);
  EXPECT_EQ(header.hardware_id().size(), 32u);
  // Nothing has been received yet, so there is no message to acknowledge and no ciid to send back.
  EXPECT_FALSE(header.has_qstat());
  EXPECT_FALSE(header.has_ciid());
  EXPECT_TRUE(first->frame.payload.empty());

  const std::string ciid = ciidWithBothReplacedCharacters();
  HeaderFields fields;
  fields.id = 5;
  fields.timeStamp = 1000;
  fields.roundTime = 120;
  fields.ciid = ciid;
  const std::optional<RecordedRequest> second = serveFrame(frames::none(fields));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->method, "GET");
  expectWellFormedTarget(*second);
  EXPECT_NE(second->frame.text.find('-'), std::string::npos);
  EXPECT_NE(second->frame.text.find('_'), std::string::npos);
  EXPECT_EQ(second->frame.text.find_first_of("+/"), std::string::npos);
  const StrUpyRequestHeader& next = second->frame.header;
  EXPECT_FALSE(next.has_client_type()) << "client_type goes only with the first request";
  EXPECT_EQ(next.round_time(), 120);
  EXPECT_EQ(next.ciid(), ciid);
  EXPECT_EQ(next.qstat().id(), 5);
  EXPECT_EQ(next.qstat().time_stamp(), 1000);
  EXPECT_EQ(next.qstat().type(), kTypeNone);
  // The last message appears twice in the request: in qstat with its type, and as a stream
  // position in qstats without one.
  ASSERT_EQ(next.qstats_size(), 1);
  EXPECT_EQ(next.qstats(0).id(), 5);
  EXPECT_EQ(next.qstats(0).time_stamp(), 1000);
  EXPECT_FALSE(next.qstats(0).has_type());
  EXPECT_EQ(second->clientPort, first->clientPort) << "the connection is kept";

  // Three ciid lengths in a row give three frame lengths modulo 3: no, two and one '='.
  std::set<size_t> paddings;
  for (size_t extra = 0; extra < 3; ++extra) {
    SCOPED_TRACE("ciid of " + std::to_string(8 + extra) + " bytes");
    HeaderFields lengthFields;
    lengthFields.ciid = std::string(8 + extra, 'c');
    const std::optional<RecordedRequest> request = serveFrame(frames::none(lengthFields));
    ASSERT_TRUE(request);
    expectWellFormedTarget(*request);
    const size_t size = request->frame.bytes.size();
    // A size of 100 leaves 1 modulo 3, so the padding is 2 and the text has 4 * 34 = 136
    // characters.
    const size_t padding = (3 - size % 3) % 3;
    EXPECT_EQ(request->frame.text.size(), 4 * ((size + 2) / 3));
    EXPECT_EQ(request->frame.text.size() - request->frame.text.find_last_not_of('=') - 1, padding);
    paddings.insert(padding);
  }
  EXPECT_EQ(paddings, (std::set<size_t>{0, 1, 2}));

  // New definitions: the session takes a module of its own and sends its version.
  EngineDouble::instance().setVersion(258);
  // Called while a request is held, so the new version can show at the earliest in the request
  // after it.
  ASSERT_EQ(library_->vpsUpdated(0), 0);
  const std::optional<RecordedRequest> updated = serveFrame(frames::none());
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->frame.header.vps_version(), std::string("\x02\x01\x00\x00", 4));
}

TEST_F(RequestFormat, AFailedExchangeIsReportedInAPostBodyAndBringsBackTheClientType) {
  startSession(kClientType);
  ASSERT_TRUE(awaitRequest(*server_, 0));
  ASSERT_TRUE(serveFrame(frames::none()));
  // Answers request 1, which is already waiting, so the report is request 2.
  server_->queue(ScriptedResponse::httpStatus(503));

  // The failure starts a back-off; connecting ends it early instead of waiting it out.
  const std::optional<RecordedRequest> report = connectUntil(*server_, 2);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->method, "POST");
  expectWellFormedTarget(*report);
  expectFixedHeaderLines(*report);
  EXPECT_EQ(lowerCaseNames(*report),
            (std::set<std::string>{"accept", "connection", "content-length", "content-type", "host",
                                   "pragma"}));
  EXPECT_EQ(report->header("Content-Length"), std::to_string(report->body.size()));
  EXPECT_TRUE(report->frame.payload.empty()) << "the payload goes in the body";
  EXPECT_EQ(report->frame.header.client_type(), kClientType);
  StrUpyRequestPayload payload;
  ASSERT_TRUE(mrv::strupdate::parseMessage(payload, report->body));
  EXPECT_EQ(payload.error_dump().error_code(), 503);
  EXPECT_FALSE(payload.error_dump().has_dump()) << "an empty body records nothing";
  ASSERT_TRUE(payload.error_dump().has_proxy());
  // The back-off rebuilt the handles, so the report is built before any connection is known:
  // local_ip is present, its value unknown.
  EXPECT_TRUE(payload.error_dump().proxy().has_local_ip());
  EXPECT_TRUE(payload.error_dump().proxy().has_proxy_type());
  EXPECT_EQ(payload.error_dump().proxy().proxy_type(), 0);

  // Once the report has been answered the session is back to a plain GET, so the error is not sent
  // a second time.
  const std::optional<RecordedRequest> after = serveFrame(frames::none());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->method, "GET");
  EXPECT_TRUE(after->body.empty());
  EXPECT_FALSE(after->frame.header.has_client_type());
}

TEST_F(RequestFormat, ANewSessionStartsFromTheSavedState) {
  startSession(kClientType);
  ASSERT_TRUE(awaitRequest(*server_, 0));
  HeaderFields kept;
  kept.id = 5;
  kept.timeStamp = 1000;
  kept.roundTime = 120;
  kept.ciid = "saved ciid";
  ASSERT_TRUE(serveFrame(frames::none(kept)));
  // The second message moves a stream with a low number, which counts in the running session but
  // must be missing from the saved state.
  HeaderFields notKept;
  notKept.id = 2;
  notKept.timeStamp = 2000;
  ASSERT_TRUE(serveFrame(frames::none(notKept)));

  // The state was saved before request 2 went out.
  ASSERT_EQ(library_->deinitialize(), 0);
  startSession(kClientType);
  // The server keeps counting across sessions: requests 0 to 2 belong to the first one, so the new
  // session begins with number 3.
  const std::optional<RecordedRequest> first = awaitRequest(*server_, 3);
  ASSERT_TRUE(first);
  const StrUpyRequestHeader& header = first->frame.header;
  EXPECT_EQ(header.ciid(), "saved ciid");
  EXPECT_EQ(header.round_time(), 120);
  ASSERT_EQ(header.qstats_size(), 1) << "streams 0 to 2 are not saved";
  EXPECT_EQ(header.qstats(0).id(), 5);
  EXPECT_EQ(header.qstats(0).time_stamp(), 1000);
  // The stream positions are restored, but the last message is not, as this session has not
  // received one yet.
  EXPECT_FALSE(header.has_qstat());
  EXPECT_EQ(header.client_type(), kClientType);
  EXPECT_EQ(header.guid(), kGuid);
}

}  // namespace
}  // namespace mrv::test::e2e
