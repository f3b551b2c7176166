// The one connection of a session: kept across exchanges, left alone by a needless connect, and
// given up at once when the host stops the session, whatever it waits for.
#include <cstdio>
#include <optional>
#include <set>

#include "e2e/harness/E2eTest.h"
#include "e2e/harness/StatusLog.h"
#include "e2e/support/ResponseFrames.h"

namespace mrv::test::e2e {
namespace {

constexpr size_t kExchanges = 50;

class Connection : public E2eTest {};

TEST_F(Connection, ManyExchangesShareOneConnectionAndAConnectWhileConnectedChangesNothing) {
  startSession();
  ASSERT_TRUE(awaitRequest(*server_, 0));
  for (size_t i = 0; i < kExchanges; ++i) server_->queueFrame(frames::nop());
  const std::vector<RecordedRequest> requests =
      server_->waitForRequests(kExchanges + 1, 10 * kEventWait);
  ASSERT_EQ(requests.size(), kExchanges + 1);
  std::set<int> ports;
  for (const RecordedRequest& request : requests) ports.insert(request.clientPort);
  EXPECT_EQ(ports.size(), 1u) << "every exchange on one TCP connection";

  ASSERT_TRUE(server_->waitForWaiting(1, kEventWait));
  const size_t statusBefore = StatusLog::instance().size();
  EXPECT_EQ(library_->connect(), 0);
  // Nothing may follow (a wait is what is tested here).
  EXPECT_EQ(server_->waitForRequests(kExchanges + 2, 300ms).size(), kExchanges + 1);
  EXPECT_EQ(server_->waitingRequests(), 1u);
  EXPECT_EQ(StatusLog::instance().size(), statusBefore);
}

TEST_F(Connection, AStopEndsTheWorkerAtOnceWhereverItWaits) {
  struct StopCase {
    const char* name;
    std::optional<ScriptedResponse> answer;  // brings the worker to where it waits
    bool silentAfter;                        // a restart still keeps the server's silence
  };
  const StopCase cases[] = {
      {"long-poll", std::nullopt, false},
      {"back-off", ScriptedResponse::httpStatus(503), false},
      {"Shutup wait", ScriptedResponse::frame(frames::shutup(60)), true},
  };
  startSession();
  ASSERT_TRUE(awaitRequest(*server_, 0));
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The last request is the live one; a stopped worker leaves its own waiting at the server.
    const size_t arrived = server_->requestCount();
    const size_t statusBefore = StatusLog::instance().size();
    if (c.answer) {
      server_->queue(*c.answer);
      ASSERT_TRUE(StatusLog::instance().waitFor(0, statusBefore, kEventWait));
    }
    const Clock::time_point stop = Clock::now();
    ASSERT_EQ(library_->finish(), 0);
    const std::optional<StatusReport> released =
        StatusLog::instance().waitFor(0, statusBefore, kEventWait);
    ASSERT_TRUE(released) << "the host was not told that the connection is gone";
    ASSERT_TRUE(waitForWorkerEnd());
    const int64_t took = millisecondsBetween(stop, Clock::now());
    std::printf("%s: worker ended %lld ms after mrvStrUpdateFinish\n", c.name,
                static_cast<long long>(took));
    EXPECT_LT(took, 500);

    // The session stays and starts again.
    EXPECT_EQ(library_->update(kInstallationId, 0, 0, &StatusLog::callback, 0), 0);
    if (c.silentAfter) {
      // A wait is what is tested here.
      EXPECT_EQ(server_->waitForRequests(arrived + 1, 500ms).size(), arrived);
      ASSERT_TRUE(connectUntil(*server_, arrived));
    } else {
      ASSERT_TRUE(awaitRequest(*server_, arrived, 1000ms));
    }
  }
}

}  // namespace
}  // namespace mrv::test::e2e
