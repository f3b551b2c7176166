// Locks and events of mrvCmnBS, and what every handle-taking function does with a bad handle.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <vector>

#include "host/mrvCmnBS.h"
#include "mrv/platform/Sync.h"

namespace {

using std::chrono::milliseconds;

constexpr uint32_t kShortWait = 30;
// An upper limit for waits that should end. They return as soon as they do, so only a failing test
// takes this long.
constexpr auto kLongWait = std::chrono::seconds(5);

// A wait that should not end: long enough to see a wrong wake-up, short enough to keep tests fast.
constexpr uint32_t kStaysBlocked = 50;

// Gives each test a fresh lock and a second thread to contend for it, since the lock is recursive
// and its own holder would never block.
class CmnBSLock : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(dep_csCreate(&lock_), MRV_RUNTIME_OK); }
  // The result is ignored because a test may have deleted the lock already, and a second delete is
  // then refused.
  void TearDown() override { dep_csDelete(lock_); }

  // Another thread enters the lock (and leaves it again); checked to be still blocked a moment
  // later.
  std::future<int32_t> enterElsewhere() {
    // The async policy forces a new thread; a deferred call would run inside get() on the test's
    // own thread, which may hold the lock.
    std::future<int32_t> other = std::async(std::launch::async, [this] {
      const int32_t result = dep_csWait(lock_);
      entered_.release();
      // Released only after a successful wait: when the lock was deleted meanwhile, this thread
      // never came to own it.
      if (result == MRV_RUNTIME_OK) dep_csRelease(lock_);
      return result;
    });
    // The caller must hold the lock at this point, otherwise the other thread gets in and this
    // check fails.
    expectStillBlocked();
    return other;
  }

  void expectStillBlocked() {
    EXPECT_EQ(entered_.wait(kStaysBlocked), mrv::platform::kWaitTimedOut);
  }

  static void expectEnds(std::future<int32_t>& other, int32_t result) {
    // The bounded wait comes first because get() alone would block without limit if the thread
    // were stuck.
    ASSERT_EQ(other.wait_for(kLongWait), std::future_status::ready);
    EXPECT_EQ(other.get(), result);
  }

  mrvHandle lock_ = 0;
  mrv::platform::Event entered_;
};

// Two waits bring the depth to 2. After the first release it is 1 and the other thread stays out;
// the second release lets it in.
TEST_F(CmnBSLock, IsRecursiveAndFreeOnlyAfterAsManyReleases) {
  ASSERT_EQ(dep_csWait(lock_), MRV_RUNTIME_OK);
  ASSERT_EQ(dep_csWait(lock_), MRV_RUNTIME_OK);
  std::future<int32_t> other = enterElsewhere();
  EXPECT_EQ(dep_csRelease(lock_), MRV_RUNTIME_OK);
  expectStillBlocked();
  EXPECT_EQ(dep_csRelease(lock_), MRV_RUNTIME_OK);
  expectEnds(other, MRV_RUNTIME_OK);
}

// Covers three callers without ownership: before the lock was ever taken, from another thread
// while it is held, and after the holder has released it.
TEST_F(CmnBSLock, ReleaseByAThreadThatDoesNotHoldItIsRefused) {
  EXPECT_EQ(dep_csRelease(lock_), MRV_RUNTIME_INVALID_PARAMETER);
  ASSERT_EQ(dep_csWait(lock_), MRV_RUNTIME_OK);
  auto foreign = std::async(std::launch::async, [this] { return dep_csRelease(lock_); });
  EXPECT_EQ(foreign.get(), MRV_RUNTIME_INVALID_PARAMETER);
  // Still held by this thread: another one cannot enter until it is released here.
  std::future<int32_t> other = enterElsewhere();
  EXPECT_EQ(dep_csRelease(lock_), MRV_RUNTIME_OK);
  expectEnds(other, MRV_RUNTIME_OK);
  EXPECT_EQ(dep_csRelease(lock_), MRV_RUNTIME_INVALID_PARAMETER);
}

// A thread blocked on a lock its holder deletes gets through, with the lock given back.
TEST_F(CmnBSLock, DeleteByTheHolderEndsWaitsOnIt) {
  ASSERT_EQ(dep_csWait(lock_), MRV_RUNTIME_OK);
  ASSERT_EQ(dep_csWait(lock_), MRV_RUNTIME_OK);
  std::future<int32_t> other = enterElsewhere();
  // Deleted at depth 2 with no release before it. The blocked thread gets an invalid-handle
  // result, as does a wait that begins afterwards.
  EXPECT_EQ(dep_csDelete(lock_), MRV_RUNTIME_OK);
  expectEnds(other, MRV_RUNTIME_INVALID_HANDLE);
  EXPECT_EQ(dep_csWait(lock_), MRV_RUNTIME_INVALID_HANDLE);
}

class CmnBSEvent : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(dep_eventCreate(0, &event_, 0, 0), MRV_RUNTIME_OK); }
  void TearDown() override { dep_eventDelete(event_); }

  // Another thread waits without limit; `started` is released just before it does.
  std::future<int32_t> waitElsewhere(mrv::platform::Event& started) {
    // `started` is captured by reference, so callers declare it before the future; the future's
    // destructor joins the thread while the event still exists.
    return std::async(std::launch::async, [this, &started] {
      started.release();
      return dep_eventWait(event_, MRV_INFINITE);
    });
  }

  mrvHandle event_ = 0;
};

// One release satisfies exactly one wait, even if that wait begins later. The zero timeouts make
// both answers immediate.
TEST_F(CmnBSEvent, ReleaseIsKeptForOneLaterWait) {
  EXPECT_EQ(dep_eventRelease(event_), MRV_RUNTIME_OK);
  EXPECT_EQ(dep_eventWait(event_, 0), MRV_RUNTIME_OK);
  EXPECT_EQ(dep_eventWait(event_, 0), MRV_RUNTIME_WAIT_TIMEOUT);
}

TEST_F(CmnBSEvent, PulseWithoutAWaitLeavesNothingSignalled) {
  EXPECT_EQ(dep_eventPulse(event_), MRV_RUNTIME_OK);
  EXPECT_EQ(dep_eventWait(event_, 0), MRV_RUNTIME_WAIT_TIMEOUT);
}

TEST_F(CmnBSEvent, WaitTimesOutAfterItsTime) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(dep_eventWait(event_, kShortWait), MRV_RUNTIME_WAIT_TIMEOUT);
  // Only a lower limit is checked, since a busy machine may wake the thread later.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(kShortWait));
}

// The waiter may not have started waiting at the first pulse; pulses go on until it wakes.
TEST_F(CmnBSEvent, PulseWakesAWaitInProgress) {
  mrv::platform::Event started;
  std::future<int32_t> waiter = waitElsewhere(started);
  ASSERT_EQ(started.wait(mrv::platform::kWaitForever), 0);
  while (waiter.wait_for(milliseconds(5)) != std::future_status::ready) {
    ASSERT_EQ(dep_eventPulse(event_), MRV_RUNTIME_OK);
  }
  EXPECT_EQ(waiter.get(), MRV_RUNTIME_OK);
  // A last pulse may have been sent just after the waiter woke; it must not remain stored for this
  // wait.
  EXPECT_EQ(dep_eventWait(event_, 0), MRV_RUNTIME_WAIT_TIMEOUT);
}

TEST_F(CmnBSEvent, ReleaseWakesOneWaitOnly) {
  mrv::platform::Event firstStarted, secondStarted;
  std::future<int32_t> first = waitElsewhere(firstStarted);
  std::future<int32_t> second = waitElsewhere(secondStarted);
  firstStarted.wait(mrv::platform::kWaitForever);
  secondStarted.wait(mrv::platform::kWaitForever);
  // If neither thread is waiting yet, the release is kept for the first one to arrive, so the loop
  // below does not depend on timing.
  ASSERT_EQ(dep_eventRelease(event_), MRV_RUNTIME_OK);
  std::future<int32_t>* woken = nullptr;
  while (!woken) {
    if (first.wait_for(milliseconds(1)) == std::future_status::ready) woken = &first;
    if (second.wait_for(milliseconds(1)) == std::future_status::ready) woken = &second;
  }
  // Either waiter may be the one that wakes. If both did, `second` is taken as woken and the
  // timeout check on the other one fails.
  std::future<int32_t>& other = woken == &first ? second : first;
  EXPECT_EQ(woken->get(), MRV_RUNTIME_OK);
  EXPECT_EQ(other.wait_for(milliseconds(kStaysBlocked)), std::future_status::timeout);
  ASSERT_EQ(dep_eventRelease(event_), MRV_RUNTIME_OK);
  ASSERT_EQ(other.wait_for(kLongWait), std::future_status::ready);
  EXPECT_EQ(other.get(), MRV_RUNTIME_OK);
}

TEST_F(CmnBSEvent, DeleteEndsEveryWaitOnIt) {
  constexpr int kWaiters = 4;
  mrv::platform::Event started[kWaiters];
  std::vector<std::future<int32_t>> waiters;
  for (auto& s : started) waiters.push_back(waitElsewhere(s));
  // This shows only that the threads are about to wait. One that reaches its wait after the delete
  // gets the same invalid-handle result, so the outcome is the same either way.
  for (auto& s : started) s.wait(mrv::platform::kWaitForever);
  ASSERT_EQ(dep_eventDelete(event_), MRV_RUNTIME_OK);
  for (auto& waiter : waiters) {
    ASSERT_EQ(waiter.wait_for(kLongWait), std::future_status::ready);
    EXPECT_EQ(waiter.get(), MRV_RUNTIME_INVALID_HANDLE);
  }
}

TEST(CmnBSHandles, NullHandlePointersAreRefused) {
  EXPECT_EQ(dep_csCreate(nullptr), MRV_RUNTIME_INVALID_PARAMETER);
  EXPECT_EQ(dep_eventCreate(0, nullptr, 0, 0), MRV_RUNTIME_INVALID_PARAMETER);
}

using HandleUse = std::function<int32_t(mrvHandle)>;

// A thread body that ends at once, so stopping the thread without a time limit returns soon.
int32_t noop(void*) {
  return 0;
}

// One kind of handle: how to make and drop one, and every function that takes it.
struct HandleKind {
  const char* name;
  std::function<mrvHandle()> make;
  HandleUse drop;
  // These include the drop function itself, so dropping a handle twice is covered too.
  std::vector<HandleUse> uses;
};

// Waits and stops listed as uses have a zero timeout, so a bad handle accepted by mistake can't
// block the test. A failure names a function by its position in the list.
const HandleKind kKinds[] = {
    {"lock",
     [] {
       mrvHandle h = 0;
       dep_csCreate(&h);
       return h;
     },
     dep_csDelete,
     {dep_csWait, dep_csRelease, dep_csDelete}},
    {"event",
     [] {
       mrvHandle h = 0;
       dep_eventCreate(0, &h, 0, 0);
       return h;
     },
     dep_eventDelete,
     {dep_eventRelease, dep_eventPulse, [](mrvHandle h) { return dep_eventWait(h, 0); },
      dep_eventDelete}},
    {"thread",
     [] {
       mrvHandle h = 0;
       threadStart(noop, &h, nullptr, 3, 0);
       return h;
     },
     [](mrvHandle h) { return threadStop(h, MRV_INFINITE); },
     {[](mrvHandle h) { return threadStop(h, 0); }}},
};

// Stale (the object gone and its slot taken again), forged and zero handles.
TEST(CmnBSHandles, BadHandlesAreRefusedByEveryFunction) {
  for (const HandleKind& kind : kKinds) {
    const mrvHandle stale = kind.make();
    ASSERT_EQ(kind.drop(stale), MRV_RUNTIME_OK) << kind.name;
    // Made while nothing else of this kind is held here, so that it can take the place of the
    // dropped object. Its handle must still differ, or the old handle would reach the new object.
    const mrvHandle reused = kind.make();
    ASSERT_NE(reused, stale) << kind.name;
    for (mrvHandle bad : {stale, 0u, 0xFFFFFFFFu, 0x000FFFFFu, 0x7FF00001u}) {
      for (size_t i = 0; i < kind.uses.size(); ++i) {
        EXPECT_EQ(kind.uses[i](bad), MRV_RUNTIME_INVALID_HANDLE)
            << kind.name << " function " << i << " handle " << bad;
      }
    }
    // The new object must still be intact after all the calls with the stale handle; a successful
    // drop shows that none of them removed it.
    EXPECT_EQ(kind.drop(reused), MRV_RUNTIME_OK) << kind.name;
  }
}

}  // namespace
