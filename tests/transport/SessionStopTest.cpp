// Destroying a session whose worker the host holds up in its status callback: the host's thread
// gets back in bounded time, the worker keeps its session until it leaves, and the session is
// destroyed after that without calling the host again.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "api/HostDefaults.h"
#include "api/ResultCodes.h"
#include "support/ProcessThreads.h"
#include "transport/SessionFixture.h"

namespace mrv::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using strupdate::StreamingUpdateClient;

constexpr auto kEventWait = 5000ms;
constexpr uint32_t kShortWaitMs = 200;

// A host whose status callback blocks until the test lets it go, and that may destroy the
// session from inside the callback (on the worker's thread).
class HoldingHost {
 public:
  static HoldingHost& instance() {
    static HoldingHost* const host = new HoldingHost;
    return *host;
  }
  static void callback(int32_t) { instance().hold(); }

  void reset(std::unique_ptr<StreamingUpdateClient>* destroyFromCallback) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_ = 0;
    released_ = false;
    destroyed_ = std::nullopt;
    destroyFromCallback_ = destroyFromCallback;
  }
  bool waitForCall(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return calls_ > 0; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  size_t calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // What destroy() returned inside the callback, once it has; nullopt when it has not in time.
  std::optional<bool> waitForDestroyInCallback(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return destroyed_.has_value(); });
    return destroyed_;
  }

 private:
  void hold() {
    std::unique_ptr<StreamingUpdateClient>* target = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++calls_;
      changed_.notify_all();
      target = destroyFromCallback_;
      destroyFromCallback_ = nullptr;
    }
    if (target) {
      const bool destroyed = StreamingUpdateClient::destroy(std::move(*target), kShortWaitMs);
      std::lock_guard<std::mutex> lock(mutex_);
      destroyed_ = destroyed;
      changed_.notify_all();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kEventWait, [&] { return released_; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  size_t calls_ = 0;
  bool released_ = false;
  std::optional<bool> destroyed_;
  std::unique_ptr<StreamingUpdateClient>* destroyFromCallback_ = nullptr;
};

class SessionStopTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    strupdate::loadHostDefaults();
  }
  void TearDown() override {
    HoldingHost::instance().release();
    SessionFixture::TearDown();
  }

  // A session with the holding host, its worker started and held in its first callback.
  void startHeldSession(std::unique_ptr<StreamingUpdateClient>* destroyFromCallback = nullptr) {
    HoldingHost::instance().reset(destroyFromCallback);
    held_ = std::make_unique<StreamingUpdateClient>("127.0.0.1", &HoldingHost::callback,
                                                    kClientType, u"", &wakeUpLock);
    ASSERT_EQ(held_->start(0), strupdate::kResultOk);
    ASSERT_TRUE(HoldingHost::instance().waitForCall(kEventWait));
  }
  // Before the worker and the reaper exist; both must have ended in the end.
  const size_t threadsBefore_ = settledThreadCount();
  std::unique_ptr<StreamingUpdateClient> held_;
};

TEST_F(SessionStopTest, AHostThreadGetsBackWhileTheHostHoldsTheWorker) {
  startHeldSession();
  const Clock::time_point started = Clock::now();
  EXPECT_FALSE(StreamingUpdateClient::destroy(std::move(held_), kShortWaitMs));
  EXPECT_LT(Clock::now() - started, 2s);
  EXPECT_EQ(held_, nullptr);

  HoldingHost::instance().release();
  EXPECT_TRUE(waitForThreadCount(threadsBefore_, kEventWait)) << "the worker or its reaper hangs";
  EXPECT_EQ(HoldingHost::instance().calls(), 1u) << "the host was called after it let go";
}

TEST_F(SessionStopTest, ASessionDestroyedFromItsOwnCallbackEndsOnceTheCallbackReturns) {
  startHeldSession(&held_);
  EXPECT_EQ(HoldingHost::instance().waitForDestroyInCallback(kEventWait),
            std::optional<bool>(false));

  HoldingHost::instance().release();
  EXPECT_TRUE(waitForThreadCount(threadsBefore_, kEventWait)) << "the worker or its reaper hangs";
  EXPECT_EQ(HoldingHost::instance().calls(), 1u);
}

TEST_F(SessionStopTest, ASessionWhoseWorkerLeavesInTimeIsDestroyedAtOnce) {
  startHeldSession();
  held_->requestStop();  // so the worker sends nothing once let go
  HoldingHost::instance().release();
  EXPECT_TRUE(StreamingUpdateClient::destroy(std::move(held_)));
  EXPECT_TRUE(waitForThreadCount(threadsBefore_, kEventWait));
}

}  // namespace
}  // namespace mrv::test
