// The switches and counters of FaultInjectionEnv. An outer double wraps an inner one, so the
// inner counters show whether a call was forwarded.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "EnvTestHelpers.h"
#include "doubles/FaultInjectionEnv.h"
#include "mrv/platform/Env.h"
#include "mrv/platform/WakeDescriptor.h"

namespace mrv::test {
namespace {

using platform::Env;

// The probes recognise an injected failure by this code, so it must differ from what the real Env
// returns for their bad paths and descriptors.
constexpr int32_t kInjected = 77;

class FaultInjectionEnvTest : public ::testing::Test {
 protected:
  // Declared before outer_, which keeps a pointer to it: members are built in this order and
  // destroyed in reverse.
  FaultInjectionEnv inner_{Env::defaultEnv()};
  FaultInjectionEnv outer_{&inner_};
};

// One call of each operation whose outcome shows an injected failure: each forwarded call
// fails in some other way or succeeds.
struct Probe {
  const char* name;
  EnvCall call;
  std::function<bool(Env&)> showsInjectedFailure;
};

// Arguments are picked so that injection and forwarding differ. Calls that return a code get a
// missing path or a bad descriptor, which fails with another code; the lookups and the socket
// check get something that exists, so a null or false answer can only be injected.
std::vector<Probe> probes() {
  return {
      {"readFile", EnvCall::kReadFile,
       [](Env& env) {
         // Starts out filled to show that an injected failure also clears the output, as the
         // module and fd probes below do with theirs.
         std::string contents = "stale";
         return env.readFile(u"\\no\\such\\file", &contents) == kInjected && contents.empty();
       }},
      {"loadModule", EnvCall::kLoadModule,
       [](Env& env) {
         // Its own address serves as a handy non-null value; it is never used as a module.
         platform::ModuleHandle module = &module;
         return env.loadModule(u"\\no\\such.so", &module) == kInjected && !module;
       }},
      {"findLoadedModule", EnvCall::kFindLoadedModule,
       [](Env& env) { return env.findLoadedModule(kLoadedAtStart) == nullptr; }},
      {"findSymbol", EnvCall::kFindSymbol,
       [](Env& env) {
         // The module comes from the default Env, not from env, so this probe neither counts as a
         // findLoadedModule call nor fails when that operation is switched to fail.
         return env.findSymbol(Env::defaultEnv()->findLoadedModule(kLoadedAtStart),
                               kLoadedAtStartSymbol) == nullptr;
       }},
      {"openExecutable", EnvCall::kOpenExecutable,
       [](Env& env) {
         int fd = 99;
         return env.openExecutable(u"\\no\\such\\program", &fd) == kInjected && fd == -1;
       }},
      {"startProcess", EnvCall::kStartProcess,
       [](Env& env) { return env.startProcess(-1, u"program", nullptr) == kInjected; }},
      {"waitForSockets", EnvCall::kWaitForSockets,
       [](Env& env) {
         // With a timeout of 0 a forwarded call returns at once, and -1 is then left to mean the
         // injected failure.
         platform::SocketWatch none;
         return env.waitForSockets(&none, 1, 0) == -1;
       }},
      {"socketExists", EnvCall::kSocketExists,
       [](Env& env) {
         // Has to stay alive during the call, so that a forwarded check finds the socket.
         const platform::WakeDescriptor live;
         return !env.socketExists(live.descriptor());
       }},
  };
}

TEST_F(FaultInjectionEnvTest, FailNextFailsThatManyCallsWithoutForwardingThem) {
  for (const Probe& probe : probes()) {
    SCOPED_TRACE(probe.name);
    // Two failures, then three calls: the first two stop at outer_ and leave the inner count at 0,
    // the third goes through and makes it 1. The outer count ends at 3 because failed calls are
    // counted too. Both doubles last for the whole loop, but each probe has a counter of its own,
    // so the numbers start from 0 every time.
    outer_.failNext(probe.call, kInjected, 2);
    EXPECT_TRUE(probe.showsInjectedFailure(outer_));
    EXPECT_TRUE(probe.showsInjectedFailure(outer_));
    EXPECT_EQ(inner_.calls(probe.call), 0u);
    EXPECT_FALSE(probe.showsInjectedFailure(outer_));
    EXPECT_EQ(inner_.calls(probe.call), 1u);
    EXPECT_EQ(outer_.calls(probe.call), 3u);
  }
}

TEST_F(FaultInjectionEnvTest, FailAlwaysLastsUntilStopped) {
  for (const Probe& probe : probes()) {
    SCOPED_TRACE(probe.name);
    outer_.failAlways(probe.call, kInjected);
    for (int k = 0; k < 5; ++k) EXPECT_TRUE(probe.showsInjectedFailure(outer_));
    outer_.stopFailing(probe.call);
    EXPECT_FALSE(probe.showsInjectedFailure(outer_));
    // Only the call after stopFailing got through; the five before it left no trace in inner_.
    EXPECT_EQ(inner_.calls(probe.call), 1u);
  }
}

TEST_F(FaultInjectionEnvTest, SwitchesAreKeptApartAndStopTogether) {
  const std::vector<Probe> all = probes();
  outer_.failAlways(EnvCall::kReadFile, kInjected);
  for (const Probe& probe : all) {
    SCOPED_TRACE(probe.name);
    // With one switch on, the readFile probe must fail and the others must not, which would catch
    // a switch shared between operations.
    EXPECT_EQ(probe.showsInjectedFailure(outer_), probe.call == EnvCall::kReadFile);
  }
  for (const Probe& probe : all) outer_.failAlways(probe.call, kInjected);
  outer_.stopFailingAll();
  for (const Probe& probe : all) {
    SCOPED_TRACE(probe.name);
    EXPECT_FALSE(probe.showsInjectedFailure(outer_));
  }
}

TEST_F(FaultInjectionEnvTest, FailingFreeAndCloseKeepWhatTheyWouldGiveBack) {
  // These two return nothing, so the inner counter is the only sign of whether a call was
  // forwarded. The null module and the descriptor -1 leave the forwarded call nothing to release.
  const std::pair<EnvCall, std::function<void(Env&)>> cases[] = {
      {EnvCall::kFreeModule, [](Env& env) { env.freeModule(nullptr); }},
      {EnvCall::kCloseExecutable, [](Env& env) { env.closeExecutable(-1); }},
  };
  for (const auto& [call, invoke] : cases) {
    outer_.failNext(call, kInjected);
    invoke(outer_);
    EXPECT_EQ(inner_.calls(call), 0u);
    invoke(outer_);
    EXPECT_EQ(inner_.calls(call), 1u);
    EXPECT_EQ(outer_.calls(call), 2u);
  }
}

TEST_F(FaultInjectionEnvTest, ResetCallsStartsTheCountsAgain) {
  std::string contents;
  outer_.readFile(u"\\no\\such\\file", &contents);
  // A second operation shows that the reset covers more than one counter.
  outer_.closeExecutable(-1);
  outer_.resetCalls();
  EXPECT_EQ(outer_.calls(EnvCall::kReadFile), 0u);
  EXPECT_EQ(outer_.calls(EnvCall::kCloseExecutable), 0u);
  outer_.readFile(u"\\no\\such\\file", &contents);
  EXPECT_EQ(outer_.calls(EnvCall::kReadFile), 1u);
}

TEST_F(FaultInjectionEnvTest, CountsAndFailuresHoldUnderConcurrentCalls) {
  constexpr int kThreads = 8;
  constexpr int kCallsEach = 200;
  constexpr int kFailures = 300;
  // Set before the threads start, so they all draw on the same 300 failures.
  outer_.failNext(EnvCall::kWaitForSockets, kInjected, kFailures);
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < kCallsEach; ++k) {
        // An empty wait with no timeout returns at once, and only an injected failure makes it -1.
        if (outer_.waitForSockets(nullptr, 0, 0) == -1) ++failed;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 8 threads with 200 calls each make 1600 calls, of which exactly 300 fail and 1300 reach
  // inner_. A lost or doubled update in the failure budget or in a counter would shift one of
  // these numbers.
  EXPECT_EQ(failed, kFailures);
  EXPECT_EQ(outer_.calls(EnvCall::kWaitForSockets), uint64_t{kThreads * kCallsEach});
  EXPECT_EQ(inner_.calls(EnvCall::kWaitForSockets), uint64_t{kThreads * kCallsEach - kFailures});
}

}  // namespace
}  // namespace mrv::test
