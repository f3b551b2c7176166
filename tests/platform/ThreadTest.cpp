/*
 * Checks starting, joining, identifying and abandoning a Thread. Most tests start waitAtGate,
 * which stays blocked until the test releases the gate, so the test decides when the thread may
 * end. The Shared block carries the gate, the end signal and the id the thread saw of itself.
 */
#include "mrv/platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "mrv/platform/Env.h"
#include "mrv/platform/Sync.h"

namespace mrv::platform {
namespace {

using namespace std::chrono_literals;

// In milliseconds; well above the waits expected here.
constexpr uint32_t kSafetyNet = 5000;

// What a test shares with its thread; held by both, so that either may end first.
struct Shared {
  Event gate;
  Event ended;
  std::atomic<uint32_t> seenId{0};
};

// Waits for the gate (bounded, so that a fault cannot hang the suite), then returns 7.
int32_t waitAtGate(void* argument) {
  // Takes over the heap copy made in startAtGate and deletes it on return, which keeps Shared
  // alive until then.
  std::unique_ptr<std::shared_ptr<Shared>> shared(static_cast<std::shared_ptr<Shared>*>(argument));
  (*shared)->seenId = currentThreadId();
  const int32_t waited = (*shared)->gate.wait(kSafetyNet);
  (*shared)->ended.release();
  // -1 tells a gate that never opened from a proper run.
  return waited == 0 ? 7 : -1;
}

std::unique_ptr<Thread> startAtGate(const std::shared_ptr<Shared>& shared) {
  return Thread::start(waitAtGate, new std::shared_ptr<Shared>(shared));
}

TEST(ThreadTest, JoinWaitsForTheResult) {
  auto shared = std::make_shared<Shared>();
  auto thread = startAtGate(shared);
  ASSERT_TRUE(thread);
  // The gate is still closed, so this join must time out and leave the thread joinable.
  EXPECT_EQ(thread->join(20), kWaitTimedOut);
  EXPECT_FALSE(thread->finished());
  shared->gate.release();
  EXPECT_EQ(thread->join(kWaitForever), 0);
  EXPECT_TRUE(thread->finished());
  EXPECT_EQ(thread->result(), 7);
  // Joining again after the end succeeds at once.
  EXPECT_EQ(thread->join(0), 0);
}

TEST(ThreadTest, TheIdIsKnownWhenStartReturns) {
  auto shared = std::make_shared<Shared>();
  auto thread = startAtGate(shared);
  ASSERT_TRUE(thread);
  const uint32_t id = thread->id();
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, currentThreadId());
  shared->gate.release();
  ASSERT_EQ(thread->join(kSafetyNet), 0);
  EXPECT_EQ(id, shared->seenId);
}

TEST(ThreadTest, JoinsFromTwoThreadsBothReturn) {
  auto shared = std::make_shared<Shared>();
  auto thread = startAtGate(shared);
  ASSERT_TRUE(thread);
  std::atomic<int32_t> otherJoin{-1};
  std::thread other([&] { otherJoin = thread->join(kSafetyNet); });
  shared->gate.release();
  EXPECT_EQ(thread->join(kSafetyNet), 0);
  other.join();
  EXPECT_EQ(otherJoin, 0);
}

TEST(ThreadTest, DestroyingARunningThreadLetsItRunOn) {
  auto shared = std::make_shared<Shared>();
  auto thread = startAtGate(shared);
  ASSERT_TRUE(thread);
  const auto before = std::chrono::steady_clock::now();
  thread.reset();
  // The gate is still closed: a destructor that joined would be held up for about 5 s, well past
  // this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "the destructor waited";
  shared->gate.release();
  EXPECT_EQ(shared->ended.wait(kSafetyNet), 0);
}

TEST(ThreadTest, StartWithoutAProcedureFails) {
  int32_t error = 0;
  EXPECT_EQ(Thread::start(nullptr, nullptr, &error), nullptr);
  EXPECT_EQ(error, kPlatformInvalidParameter);
}

}  // namespace
}  // namespace mrv::platform
