/*
 * Drives the exported functions against doubles of the engine and the runtime, and checks result
 * codes, module ownership and status callbacks. Each test starts from reset doubles and must call
 * InitializeStrUpdate before an update is accepted. Worker activity is asynchronous, so tests note
 * how many statuses were recorded, act, and then wait for a later one. The last test mixes the
 * exports across threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "StatusRecorder.h"
#include "doubles/EngineDouble.h"
#include "doubles/RuntimeDouble.h"
#include "mrvstrupdate.h"
#include "support/TempFolder.h"

namespace {

using mrv::test::EngineDouble;
using mrv::test::RuntimeDouble;
using mrv::test::StatusRecorder;

constexpr int32_t kNotInitialized = 11102;
// mrvStrUpdateFinish and mrvStrVPSUpdated give this while no update has created a session.
constexpr int32_t kNoSession = 11103;
// Given by mrvStrGetStatus when its last argument is 1 and another call holds the library; with 0
// it waits instead.
constexpr int32_t kBusy = 1460;

// Lives outside the fixture because the callback is a plain function pointer that receives only
// the status, so it has no way to reach a test object.
std::vector<int32_t> secondCallbackValues;
void secondCallback(int32_t value) {
  secondCallbackValues.push_back(value);
}

class ExportsTest : public ::testing::Test {
 protected:
  // The doubles and the recorder are shared by all tests in the process, so calls and statuses
  // left by one test would spoil the counts of the next.
  void SetUp() override {
    EngineDouble::instance().reset();
    RuntimeDouble::instance().reset();
    StatusRecorder::instance().reset();
    secondCallbackValues.clear();
  }
  // Lifts any block on the initialisation before deinitialising. This runs before the fixture's
  // members are destroyed, so the folder and both variables still exist while the library shuts
  // down.
  void TearDown() override {
    RuntimeDouble::instance().unblockCmnbInit();
    DeinitializeStrUpdate();
  }

  // Prepares a handle in three steps: create, load, initialise. The last step gets the handle's
  // address, so the value returned is the one that stands after it. The test owns the handle until
  // mrvStrUpdate takes it.
  uint32_t openEngineHandle() {
    uint32_t handle = avldrCreateHandle(0);
    EXPECT_EQ(avldrLoadModule(handle, 32, 0), 0);
    EXPECT_EQ(avworkInitialize(0, 0, 0x40000, 0, 0, 0, 0, &handle), 0);
    return handle;
  }

  // Must be declared before the two variables, whose initialisers use its path; destruction runs
  // in reverse, so the folder goes last.
  mrv::test::TempFolder folder;
  mrv::test::ScopedEnv data{"MARVO_DATA_PATH", folder.path()};
  mrv::test::ScopedEnv log{"MARVO_LOG_PATH", folder.path()};
};

TEST_F(ExportsTest, InitialiseAndDeinitialiseTwice) {
  EXPECT_EQ(InitializeStrUpdate(), 0);
  EXPECT_EQ(InitializeStrUpdate(), 0);
  // The second initialisation succeeds without initialising the runtime again. Only after a
  // deinitialise does the count rise, to 2.
  EXPECT_EQ(RuntimeDouble::instance().cmnbInitCalls(), 1);
  EXPECT_EQ(DeinitializeStrUpdate(), 0);
  EXPECT_EQ(DeinitializeStrUpdate(), 0);
  EXPECT_EQ(InitializeStrUpdate(), 0);
  EXPECT_EQ(RuntimeDouble::instance().cmnbInitCalls(), 2);
}

// mrvStrUpdate takes over the module even when it refuses the call, so the caller must not close
// the handle again.
TEST_F(ExportsTest, UpdateBeforeInitialiseIsRefusedAndClosesTheModule) {
  const uint32_t handle = openEngineHandle();
  EXPECT_EQ(mrvStrUpdate(u"id", 0, handle, &StatusRecorder::callback, 0), kNotInitialized);
  EXPECT_EQ(EngineDouble::instance().closeCount(handle), 1u);
}

TEST_F(ExportsTest, WithoutASessionTheExportsAnswerAtOnce) {
  ASSERT_EQ(InitializeStrUpdate(), 0);
  const uint32_t handle = openEngineHandle();
  EXPECT_EQ(mrvStrUpdateFinish(), kNoSession);
  EXPECT_EQ(mrvStrVPSUpdated(handle), kNoSession);
  EXPECT_EQ(EngineDouble::instance().closeCount(handle), 0u);  // it stays the caller's
  // The outputs start at 7 so that the zeros expected below prove they were written.
  int32_t active = 7;
  uint64_t lastPulse = 7;
  uint32_t engineCount = 7, inserted = 7;
  EXPECT_EQ(mrvStrGetStatus(&active, &lastPulse, &engineCount, &inserted, 0), 0);
  EXPECT_EQ(active, 0);
  EXPECT_EQ(lastPulse, 0u);
  EXPECT_EQ(engineCount, 0u);
  EXPECT_EQ(inserted, 0u);
  // Each output is optional, so a caller may pass null for the values it does not need.
  EXPECT_EQ(mrvStrGetStatus(nullptr, nullptr, nullptr, nullptr, 1), 0);
  EXPECT_EQ(mrvStrConnect(), 0);
  // mrvStrVPSUpdated refused the handle and left it open, so the test has to close it.
  avldrCloseModule(handle, 0, 0);
}

TEST_F(ExportsTest, ASecondUpdateKeepsTheFirstSessionAndRestartsItWithTheNewModule) {
  ASSERT_EQ(InitializeStrUpdate(), 0);
  const uint32_t first = openEngineHandle();
  ASSERT_EQ(mrvStrUpdate(u"first", 0, first, &StatusRecorder::callback, 0), 0);
  ASSERT_TRUE(StatusRecorder::instance().waitFor(1, 0, 5000));
  // Only statuses recorded after this point count below; otherwise the first run's 1 would satisfy
  // the second wait.
  const size_t before = StatusRecorder::instance().size();
  const uint32_t second = openEngineHandle();
  ASSERT_EQ(mrvStrUpdate(u"second", 0, second, &secondCallback, 9), 0);
  // The first worker ended (its module closed); the same session runs again with the new one.
  EXPECT_EQ(EngineDouble::instance().closeCount(first), 1u);
  EXPECT_TRUE(StatusRecorder::instance().waitFor(1, before, 5000));
  // The session keeps the callback of the first update: the restart is reported to StatusRecorder,
  // and the one passed with the second update is not called.
  EXPECT_TRUE(secondCallbackValues.empty());
  EXPECT_EQ(mrvStrUpdateFinish(), 0);
}

TEST_F(ExportsTest, NonBlockingStatusReportsABusyLibraryAndTouchesNothing) {
  // Holds InitializeStrUpdate inside the runtime's initialisation on another thread, which keeps
  // the library busy for as long as the test needs.
  RuntimeDouble::instance().blockCmnbInit();
  auto initialising = std::async(std::launch::async, [] { return InitializeStrUpdate(); });
  ASSERT_TRUE(RuntimeDouble::instance().waitUntilCmnbInitBlocked(5000));
  int32_t active = 7;
  uint64_t lastPulse = 7;
  uint32_t engineCount = 7, inserted = 7;
  EXPECT_EQ(mrvStrGetStatus(&active, &lastPulse, &engineCount, &inserted, 1), kBusy);
  // A busy answer must leave the outputs alone, so the preset 7s are still there.
  EXPECT_EQ(active, 7);
  EXPECT_EQ(lastPulse, 7u);
  EXPECT_EQ(engineCount, 7u);
  EXPECT_EQ(inserted, 7u);
  // Writes to the locals above from another thread, so they must not be read again until
  // blocking.get() has returned.
  auto blocking = std::async(std::launch::async, [&] {
    return mrvStrGetStatus(&active, &lastPulse, &engineCount, &inserted, 0);
  });
  // The blocking query waits for the lock: give it a moment to prove it does not return.
  EXPECT_EQ(blocking.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  RuntimeDouble::instance().unblockCmnbInit();
  EXPECT_EQ(initialising.get(), 0);
  EXPECT_EQ(blocking.get(), 0);
  EXPECT_EQ(active, 0);
}

TEST_F(ExportsTest, FinishStopsTheWorkerAndConnectStartsItAgain) {
  ASSERT_EQ(InitializeStrUpdate(), 0);
  ASSERT_EQ(mrvStrUpdate(u"id", 0, 0, &StatusRecorder::callback, 0), 0);
  ASSERT_TRUE(StatusRecorder::instance().waitFor(1, 0, 5000));
  // Taken before the finish call, so a 0 reported while that call is still running is not missed.
  const size_t before = StatusRecorder::instance().size();
  EXPECT_EQ(mrvStrUpdateFinish(), 0);
  ASSERT_TRUE(StatusRecorder::instance().waitFor(0, before, 5000));
  int32_t active = 1;
  // The status 0 may arrive before the worker has fully ended, so this polls until the session is
  // inactive and a module close has been recorded.
  ASSERT_TRUE(mrv::test::eventually(
      [&] {
        mrvStrGetStatus(&active, nullptr, nullptr, nullptr, 0);
        return active == 0 && EngineDouble::instance().callsOf("avldrCloseModule").size() >= 1;
      },
      5000));
  // Counted only after the worker has ended, so the 1 awaited below can come only from the restart
  // by mrvStrConnect.
  const size_t stopped = StatusRecorder::instance().size();
  EXPECT_EQ(mrvStrConnect(), 0);
  EXPECT_TRUE(StatusRecorder::instance().waitFor(1, stopped, 5000));
}

TEST_F(ExportsTest, AllExportsFromManyThreadsAtOnce) {
  ASSERT_EQ(InitializeStrUpdate(), 0);
  std::atomic<bool> failed{false};
  auto hammer = [&](unsigned seed) {
    // Each thread has a fixed seed from 1 to 6, so its sequence of calls repeats from run to run;
    // only the interleaving differs.
    std::mt19937 random(seed);
    for (int i = 0; i < 60; ++i) {
      int32_t active = 0;
      uint64_t lastPulse = 0;
      uint32_t engineCount = 0, inserted = 0;
      int32_t result = 0;
      switch (random() % 7) {
        case 0:
          result = mrvStrUpdate(u"stress", 0, 0, &StatusRecorder::callback, 0);
          break;
        case 1:
          result = mrvStrUpdateFinish();
          // Whether a session exists yet depends on the other threads, so this answer is expected
          // here, as is the busy one from the status query.
          if (result == kNoSession) result = 0;
          break;
        case 2:
          result = mrvStrConnect();
          break;
        case 3:
          result = mrvStrVPSUpdated(0);
          if (result == kNoSession) result = 0;
          break;
        case 4:
          result = mrvStrGetStatus(&active, &lastPulse, &engineCount, &inserted, random() % 2);
          if (result == kBusy) result = 0;
          break;
        case 5:
          result = mrvStrStartZRCChannel();
          break;
        default:
          result = InitializeStrUpdate();
          break;
      }
      // Worker threads only set a flag, and the test checks it once after joining them.
      if (result != 0) failed = true;
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 6; ++t) threads.emplace_back(hammer, t + 1);
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(failed.load());
  // Deinitialising is left out of the mix and happens after all threads have joined, since the
  // calls above count a "not initialised" answer as a failure.
  EXPECT_EQ(DeinitializeStrUpdate(), 0);
}

}  // namespace
