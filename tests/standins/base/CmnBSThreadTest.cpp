// threadStart / threadStop and the cmnbInit nesting count.
#include <gtest/gtest.h>

#include <atomic>

#include "host/mrvCmnBS.h"
#include "mrv/platform/Sync.h"

namespace {

constexpr uint32_t kPriority = 3;
constexpr uint32_t kLongWait = 5000;

// Shared between a test and the thread it starts. It lives on the test's stack, so the thread has
// to be done with it before the test returns.
struct Gate {
  mrv::platform::Event open;
  mrv::platform::Event finished;
  std::atomic<int> runs{0};
};

int32_t countRun(void* argument) {
  ++static_cast<Gate*>(argument)->runs;
  return 0;
}

// Runs until the gate opens, then says it has finished; touches nothing of the test after.
int32_t waitForGate(void* argument) {
  auto* gate = static_cast<Gate*>(argument);
  gate->open.wait(mrv::platform::kWaitForever);
  ++gate->runs;
  gate->finished.release();
  return 0;
}

TEST(CmnBSThread, StopWaitsForTheEndAndReleasesTheHandle) {
  Gate gate;
  mrvHandle thread = 0;
  ASSERT_EQ(threadStart(countRun, &thread, &gate, kPriority, 0), MRV_RUNTIME_OK);
  EXPECT_NE(thread, 0u);
  // The wait ends once countRun has returned, so the count can be read right after it.
  EXPECT_EQ(threadStop(thread, MRV_INFINITE), MRV_RUNTIME_OK);
  EXPECT_EQ(gate.runs.load(), 1);
  // The first stop gave the handle up, so a second one is refused even though the thread did end
  // normally.
  EXPECT_EQ(threadStop(thread, 0), MRV_RUNTIME_INVALID_HANDLE);
}

TEST(CmnBSThread, StopOfARunningThreadTimesOutReleasesTheHandleAndLetsItRun) {
  Gate gate;
  mrvHandle thread = 0;
  ASSERT_EQ(threadStart(waitForGate, &thread, &gate, kPriority, 0), MRV_RUNTIME_OK);
  // The gate is still shut, so the thread cannot end and this wait has to run out.
  EXPECT_EQ(threadStop(thread, 20), MRV_RUNTIME_WAIT_TIMEOUT);
  // A timeout gives the handle up too, so the long wait is refused instead of being started.
  EXPECT_EQ(threadStop(thread, kLongWait), MRV_RUNTIME_INVALID_HANDLE);
  gate.open.release();
  // With the handle gone, this event is the one sign that the thread is through. Waiting for it
  // also keeps the gate alive until the thread's last use, and the count was raised before the
  // release.
  ASSERT_EQ(gate.finished.wait(kLongWait), 0);
  EXPECT_EQ(gate.runs.load(), 1);
}

struct SelfStop {
  mrvHandle handle = 0;
  std::atomic<int32_t> result{-1};
  mrv::platform::Event finished;
};

int32_t stopItself(void* argument) {
  auto* self = static_cast<SelfStop*>(argument);
  // The result is stored before the event is released, so the test reads the final value after its
  // wait.
  self->result = threadStop(self->handle, MRV_INFINITE);
  self->finished.release();
  return 0;
}

// The handle is in place before the procedure runs, and a thread cannot wait for itself.
TEST(CmnBSThread, AThreadThatStopsItselfIsNotLeftWaitingForever) {
  SelfStop self;
  // The same member receives the handle and is read by the new thread, which is why it must be
  // filled in before the procedure starts.
  ASSERT_EQ(threadStart(stopItself, &self.handle, &self, kPriority, 0), MRV_RUNTIME_OK);
  ASSERT_EQ(self.finished.wait(kLongWait), 0);
  EXPECT_EQ(self.result.load(), MRV_RUNTIME_WAIT_TIMEOUT);
  // The stop from inside the thread reported a timeout and still gave the handle up.
  EXPECT_EQ(threadStop(self.handle, 0), MRV_RUNTIME_INVALID_HANDLE);
}

TEST(CmnBSThread, NullProcedureOrHandlePointerIsRefused) {
  Gate gate;
  mrvHandle thread = 123;
  EXPECT_EQ(threadStart(nullptr, &thread, &gate, kPriority, 0), MRV_RUNTIME_INVALID_PARAMETER);
  EXPECT_EQ(threadStart(countRun, nullptr, &gate, kPriority, 0), MRV_RUNTIME_INVALID_PARAMETER);
  EXPECT_EQ(gate.runs.load(), 0);
}

TEST(CmnBSRuntime, InitAndFreeNestAndASurplusFreeIsRefused) {
  // The count goes 1, 2, 1, 0, and the third free finds nothing to undo. This needs a count of
  // zero on entry; an init left open elsewhere in the process would let the third free succeed.
  ASSERT_EQ(cmnbInit(0), MRV_RUNTIME_OK);
  ASSERT_EQ(cmnbInit(0), MRV_RUNTIME_OK);
  EXPECT_EQ(cmnbFree(0), MRV_RUNTIME_OK);
  EXPECT_EQ(cmnbFree(0), MRV_RUNTIME_OK);
  EXPECT_EQ(cmnbFree(0), MRV_RUNTIME_INVALID_PARAMETER);
  // The refused call must not have spoiled the count.
  ASSERT_EQ(cmnbInit(0), MRV_RUNTIME_OK);
  // Had the refused free taken the count to -1, the init above would only have brought it back to
  // 0 and this free would be refused.
  EXPECT_EQ(cmnbFree(0), MRV_RUNTIME_OK);
  EXPECT_EQ(cmnbFree(0), MRV_RUNTIME_INVALID_PARAMETER);
}

TEST(CmnBSRuntime, ThreadIdsDifferBetweenThreadsAndTheProcessIdIsShared) {
  struct Ids {
    uint32_t thread = 0;
    uint32_t process = 0;
  } ids;
  // Captures nothing, so it converts to the plain function pointer threadStart takes; the results
  // go through the argument instead.
  auto record = [](void* argument) -> int32_t {
    auto* out = static_cast<Ids*>(argument);
    out->thread = dep_osGetCurrentThreadId();
    out->process = dep_osGetCurrentProcessID();
    return 0;
  };
  mrvHandle thread = 0;
  ASSERT_EQ(threadStart(record, &thread, &ids, kPriority, 0), MRV_RUNTIME_OK);
  // Must succeed before ids is read: until the thread has ended it may still be writing there.
  ASSERT_EQ(threadStop(thread, kLongWait), MRV_RUNTIME_OK);
  EXPECT_NE(ids.thread, dep_osGetCurrentThreadId());
  EXPECT_EQ(ids.process, dep_osGetCurrentProcessID());
}

}  // namespace
