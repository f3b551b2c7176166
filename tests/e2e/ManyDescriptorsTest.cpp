// A host that holds more descriptors than select can take before it starts the library: the
// session's stop descriptor and sockets are numbered past 1,024, and still the exchanges follow
// one another at once and a stop ends a long-poll at once. On Windows the ballast is sockets:
// Winsock's select takes any handle value but at most FD_SETSIZE (64) sockets a set, so there the
// case shows that the session's waits hold their few sockets by handle, whatever its value, and
// do not index a table by it.
#include <gtest/gtest.h>

#include <cstdio>

#include "e2e/harness/E2eTest.h"
#include "support/DescriptorBallast.h"

namespace mrv::test::e2e {
namespace {

constexpr int kBallast = 1100;
// Where every turn of the transfer slept a full second, 6 exchanges went in 5 s.
constexpr size_t kExchanges = 200;
constexpr auto kExchangeLimit = 20s;
constexpr auto kPromptStop = 500ms;

class ManyDescriptorsTest : public E2eTest {
 protected:
  // Opened before the fixture loads the library and the test starts it.
  DescriptorBallast ballast_{kBallast};
};

TEST_F(ManyDescriptorsTest, ExchangesFollowAtOnceAndAStopEndsALongPollAtOnce) {
  if (!ballast_.held()) GTEST_SKIP() << "the hard descriptor limit is too low";
  ASSERT_GT(DescriptorBallast::nextDescriptor(), kSelectDescriptorLimit);
  server_->setIdleAnswerAfter(0ms);  // every request is answered at once
  const Clock::time_point started = Clock::now();
  startSession();
  ASSERT_TRUE(awaitRequest(*server_, kExchanges - 1, kExchangeLimit));
  const int64_t took = millisecondsBetween(started, Clock::now());
  std::printf("%zu exchanges in %lld ms\n", kExchanges, static_cast<long long>(took));

  // From now on a request is held as a long-poll, and the stop must not wait for its answer. The
  // one held may be the last recorded (its answer not yet chosen) or the next.
  server_->setIdleAnswerAfter(30s);
  ASSERT_TRUE(server_->waitForWaiting(1, 5s)) << "no request was held";
  const Clock::time_point stopping = Clock::now();
  EXPECT_EQ(library_->finish(), 0);
  EXPECT_TRUE(waitForWorkerEnd(kPromptStop)) << "the stop waited for the long-poll";
  std::printf("stopped after %lld ms\n",
              static_cast<long long>(millisecondsBetween(stopping, Clock::now())));
}

}  // namespace
}  // namespace mrv::test::e2e
