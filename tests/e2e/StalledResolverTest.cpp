// Stop, finish and deinitialise while libcurl's resolver hangs in the lookup of the server's
// name: none of them waits for the lookup, and nothing breaks or leaks once it returns.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "e2e/harness/E2eTest.h"
#include "e2e/harness/StatusLog.h"
#include "resolver/StalledResolver.h"
#include "support/ProcessThreads.h"

namespace mrv::test::e2e {
namespace {

// Well within the stall, and still generous for sanitizer builds.
constexpr auto kPromptly = 2000ms;

enum class StopStep { kFinish, kRestart, kDeinitialize };

const char* const kStepNames[] = {"Finish", "Restart", "Deinitialize"};

void PrintTo(StopStep step, std::ostream* out) {
  *out << kStepNames[static_cast<int>(step)];
}

class StalledResolverTest : public E2eTest, public ::testing::WithParamInterface<StopStep> {
 protected:
  StalledResolverTest() { updateHost_ = kStalledHost; }

  // Runs `step` and expects it back well before the lookup ends.
  template <typename Step>
  void expectPrompt(const char* name, Step step) {
    const Clock::time_point started = Clock::now();
    step();
    const int64_t took = millisecondsBetween(started, Clock::now());
    std::printf("%s returned after %lld ms\n", name, static_cast<long long>(took));
    EXPECT_LT(took, kPromptly.count()) << name;
  }

  // The threads there were before the fixture started anything.
  const size_t threadsBefore_ = settledThreadCount();
};

INSTANTIATE_TEST_SUITE_P(Stop, StalledResolverTest,
                         ::testing::Values(StopStep::kFinish, StopStep::kRestart,
                                           StopStep::kDeinitialize),
                         [](const auto& info) {
                           return std::string(kStepNames[static_cast<int>(info.param)]);
                         });

TEST_P(StalledResolverTest, ReturnsWithoutWaitingForTheLookup) {
  StalledResolver& resolver = StalledResolver::instance();
  startSession();
  ASSERT_TRUE(resolver.waitForLookups(1, kEventWait)) << "the session never looked the host up";
  switch (GetParam()) {
    case StopStep::kFinish:
      expectPrompt("mrvStrUpdateFinish", [&] { EXPECT_EQ(library_->finish(), 0); });
      EXPECT_TRUE(waitForWorkerEnd(kPromptly)) << "the worker still waits for the lookup";
      break;
    case StopStep::kRestart:
      expectPrompt("mrvStrUpdate on a running session", [&] {
        EXPECT_EQ(library_->update(kInstallationId, 0, 0, &StatusLog::callback, 0), 0);
      });
      EXPECT_TRUE(resolver.waitForLookups(2, kEventWait)) << "the new worker did not start";
      break;
    case StopStep::kDeinitialize:
      break;
  }
  expectPrompt("DeinitializeStrUpdate", [&] { EXPECT_EQ(library_->deinitialize(), 0); });

  // The lookups libcurl left behind end now; their threads clean up after themselves.
  resolver.release();
  EXPECT_TRUE(resolver.waitForReturns(kEventWait));
  library_.reset();
  server_.reset();
  EXPECT_TRUE(waitForThreadCount(threadsBefore_, kEventWait)) << "a resolver thread never ended";
}

}  // namespace
}  // namespace mrv::test::e2e
