/*
 * Checks how Event keeps, drops and delivers signals, and that CriticalSection excludes other
 * threads while its owner may enter repeatedly. In the Event tests wait returns 0 for a signal and
 * kWaitTimedOut otherwise; threads started by a test are joined before its locals go. Where two
 * threads share an event, a second one named ended reports finished waits back to the test.
 */
#include "mrv/platform/Sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace mrv::platform {
namespace {

using namespace std::chrono_literals;

// Long enough to notice a wait that should not end, short enough for a fast suite.
constexpr uint32_t kShortWait = 30;
// Given to waits that should end at once, so that a fault fails the test instead of hanging it.
constexpr uint32_t kSafetyNet = 5000;

TEST(EventTest, ReleasesBeforeAWaitAreKeptAsOneSignal) {
  for (int releases = 1; releases <= 3; ++releases) {
    SCOPED_TRACE(releases);
    Event event;
    for (int k = 0; k < releases; ++k) event.release();
    EXPECT_EQ(event.wait(0), 0);
    // The wait above took the signal, so even three releases leave nothing for this one.
    EXPECT_EQ(event.wait(kShortWait), kWaitTimedOut);
  }
}

TEST(EventTest, APulseWithNoWaitLeavesNothing) {
  Event event;
  event.pulse();
  EXPECT_EQ(event.wait(kShortWait), kWaitTimedOut);
}

TEST(EventTest, APulseDropsAReleaseNobodyWaitedFor) {
  Event event;
  event.release();
  event.pulse();
  EXPECT_EQ(event.wait(kShortWait), kWaitTimedOut);
}

TEST(EventTest, AReleaseEndsAWaitWithoutLimit) {
  Event event;
  std::atomic<int32_t> result{-1};
  std::thread waiter([&] { result = event.wait(kWaitForever); });
  // It may run before the waiter reaches its wait; the release is kept, so either order ends it.
  event.release();
  waiter.join();
  EXPECT_EQ(result, 0);
}

TEST(EventTest, AReleaseEndsOneWaitOnly) {
  Event event;
  Event ended;
  std::atomic<int> woken{0};
  auto waitOnce = [&] {
    if (event.wait(kSafetyNet) == 0) ++woken;
    ended.release();
  };
  std::thread first(waitOnce);
  std::thread second(waitOnce);
  event.release();
  ASSERT_EQ(ended.wait(kSafetyNet), 0);
  // The other thread is still waiting, so ended gets no second signal within 30 ms. Only then is
  // woken sure to stay at 1.
  EXPECT_EQ(ended.wait(kShortWait), kWaitTimedOut);
  EXPECT_EQ(woken, 1);
  event.release();
  first.join();
  second.join();
  EXPECT_EQ(woken, 2);
}

TEST(EventTest, APulseEndsAWaitInProgress) {
  Event event;
  Event ended;
  std::atomic<int32_t> result{-1};
  std::thread waiter([&] {
    result = event.wait(kSafetyNet);
    ended.release();
  });
  // A pulse before the wait has begun is lost by design: pulse until one lands.
  do {
    // Each round gives the waiter 2 ms to report before pulsing again.
    event.pulse();
  } while (ended.wait(2) == kWaitTimedOut);
  waiter.join();
  EXPECT_EQ(result, 0);
}

TEST(EventTest, ATimedWaitLastsAboutItsTime) {
  Event event;
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(event.wait(50), kWaitTimedOut);
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_GE(waited, 49ms);
  EXPECT_LT(waited, 2s);
}

// Needs a thread of its own, because the owner's tryEnter succeeds. Joined before returning, so
// the captured references stay valid.
bool tryEnterFromAnotherThread(CriticalSection& section) {
  bool entered = false;
  std::thread([&] {
    entered = section.tryEnter();
    if (entered) section.leave();
  }).join();
  return entered;
}

TEST(CriticalSectionTest, TheOwnerEntersAgainAndLeavesAsOften) {
  CriticalSection section;
  section.enter();
  section.enter();
  // Third entry: after two leaves one is still held, and the third lets others in.
  EXPECT_TRUE(section.tryEnter());
  EXPECT_FALSE(tryEnterFromAnotherThread(section));
  section.leave();
  section.leave();
  EXPECT_FALSE(tryEnterFromAnotherThread(section));
  section.leave();
  EXPECT_TRUE(tryEnterFromAnotherThread(section));
}

TEST(CriticalSectionTest, LocksKeepThreadsApart) {
  CriticalSection section;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < 20000; ++k) {
        CriticalSectionLock lock(section);
        // A plain long, so overlapping updates could be lost and the sum fall short of 80000.
        counter = counter + 1;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, 4 * 20000);
}

}  // namespace
}  // namespace mrv::platform
