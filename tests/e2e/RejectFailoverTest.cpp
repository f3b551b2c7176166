// Reject responses: the session moves to the IPv4 servers they name (on the configured port),
// fails over from one to the next at once, and comes back to the configured host when the list
// is used up or emptied.
#include <algorithm>

#include "e2e/harness/E2eTest.h"
#include "e2e/harness/StatusLog.h"
#include "e2e/support/ResponseFrames.h"
#include "strupdate/WireFormat.h"

namespace mrv::test::e2e {
namespace {

const int32_t kSecondServer = frames::ipv4Value(127, 0, 0, 2);
const int32_t kThirdServer = frames::ipv4Value(127, 0, 0, 3);
// An IPv6 address in network order; the client only counts these.
const std::string kIpv6Server = std::string(15, '\0') + '\x01';

class RejectFailover : public E2eTest {
 protected:
  // Starts the session with a server on 127.0.0.2 and answers its first request with a Reject
  // naming `servers`; the time of that answer.
  Clock::time_point startAndReject(const std::vector<int32_t>& servers) {
    second_ = makeServer("127.0.0.2");
    EXPECT_TRUE(second_->listening());
    startSession();
    EXPECT_TRUE(awaitRequest(*server_, 0));
    const Clock::time_point rejected = Clock::now();
    EXPECT_TRUE(answerWaiting(*server_, ScriptedResponse::frame(frames::reject(servers, {}))));
    return rejected;
  }

  std::unique_ptr<ScriptedServer> second_;
};

TEST_F(RejectFailover, TheListedServerIsUsedUntilARejectWithoutIpv4EmptiesTheList) {
  ASSERT_EQ(kSecondServer, 2130706434);
  startAndReject({kSecondServer});
  ScriptedServer* second = second_.get();

  const std::optional<RecordedRequest> moved = awaitRequest(*second, 0);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->header("Host"), "127.0.0.2");
  EXPECT_EQ(moved->serverAddress, "127.0.0.2");
  EXPECT_FALSE(moved->frame.header.has_client_type()) << "no exchange failed";

  // A Reject naming no server at all changes nothing.
  const std::optional<RecordedRequest> stayed =
      serve(*second, ScriptedResponse::frame(frames::reject({}, {})));
  ASSERT_TRUE(stayed);
  EXPECT_EQ(stayed->header("Host"), "127.0.0.2");

  // A new list while its first entry is in use: the position stays, so its second entry is
  // next and the refused 127.0.0.3 is never tried.
  const std::optional<RecordedRequest> skipped =
      serve(*second, ScriptedResponse::frame(frames::reject({kThirdServer, kSecondServer}, {})));
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->header("Host"), "127.0.0.2");
  EXPECT_FALSE(skipped->frame.header.has_client_type()) << "no exchange failed";

  // Only IPv6 servers: the list is emptied and the configured host comes back.
  ASSERT_TRUE(answerWaiting(*second, ScriptedResponse::frame(frames::reject({}, {kIpv6Server}))));
  const std::optional<RecordedRequest> back = awaitRequest(*server_, 1);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->header("Host"), kServerHost);
  EXPECT_EQ(second->requestCount(), 3u);
  EXPECT_EQ(StatusLog::instance().values(), std::vector<int32_t>{1})
      << "the moves rebuild the handles without telling the host";
}

TEST_F(RejectFailover, AFailingListedServerGivesWayToTheNextOneAtOnce) {
  ASSERT_EQ(kThirdServer, 2130706435);
  // Nothing listens on 127.0.0.3: its connection is refused.
  const Clock::time_point rejected = startAndReject({kThirdServer, kSecondServer});
  ScriptedServer* second = second_.get();

  const std::optional<RecordedRequest> next = awaitRequest(*second, 0);
  ASSERT_TRUE(next);
  EXPECT_LT(millisecondsBetween(rejected, next->arrival), 2000) << "no back-off in between";
  EXPECT_EQ(next->header("Host"), "127.0.0.2");
  EXPECT_TRUE(next->frame.header.has_client_type()) << "the first request after a failure";

  ASSERT_TRUE(answerWaiting(*second, ScriptedResponse::httpStatus(503)));
  const std::optional<RecordedRequest> back = awaitRequest(*server_, 1);
  ASSERT_TRUE(back);
  EXPECT_LT(millisecondsBetween(next->arrival, back->arrival), 2000) << "no back-off in between";
  EXPECT_EQ(back->header("Host"), kServerHost);
  // The failure at the listed server is reported to the configured one.
  EXPECT_EQ(back->method, "POST");
  StrUpyRequestPayload report;
  ASSERT_TRUE(mrv::strupdate::parseMessage(report, back->body));
  EXPECT_EQ(report.error_dump().error_code(), 503);
  EXPECT_EQ(second->requestCount(), 1u);
  const std::vector<int32_t> values = StatusLog::instance().values();
  EXPECT_EQ(std::count(values.begin(), values.end(), 0), 0) << "no back-off told";
}

}  // namespace
}  // namespace mrv::test::e2e
