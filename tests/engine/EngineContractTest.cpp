// The engine's contract, run against the real stand-in and against the double with every
// switch off: the library must see the same engine either way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <thread>

#include "EngineSession.h"

namespace mrv::test {
namespace {

using ::testing::HasSubstr;

// Runs every test below twice, once per function table, and holds both tables to the same results.
// The table comes from the test parameter. A test either opens an EngineSession on it, which
// creates, loads and initialises a handle and closes it at the end of its scope, or makes those
// calls itself to stop half way. The expected numbers share one rule: the version starts at 1 and
// grows by one per accepted pulse, and refused calls change nothing. Tests that check versions
// rely on starting with an empty engine folder.
struct Implementation {
  const char* name;
  const EngineApi& (*api)();
};

// googletest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of Implementation; otherwise failures would show the raw bytes of the struct.
void PrintTo(const Implementation& implementation, std::ostream* out) {
  *out << implementation.name;
}

const Implementation kImplementations[] = {{"Real", &EngineDouble::realApi},
                                           {"Double", &EngineDouble::doubleApi}};

// WithParamInterface adds GetParam() to a fixture that already has its test base class.
class EngineContractTest : public EngineFolderTest,
                           public ::testing::WithParamInterface<Implementation> {
 protected:
  const EngineApi& api() const { return GetParam().api(); }

  // Every call that needs a usable handle must refuse this one and leave its outputs alone.
  void expectRefused(uint32_t handle) const {
    const uint8_t bytes[] = {1, 2, 3};
    EXPECT_EQ(api().getHandleVersion(handle), 0u);
    // The size is valid, so a refusal can only be due to the handle.
    AvPulsesInfo info{};
    info.size = sizeof info;
    // A marker that is neither zero nor a likely count: any write to the field would show.
    info.firstPulseCount = 0x5A5A;
    EXPECT_NE(api().getPulsesInfo(handle, &info, 0), MRV_RUNTIME_OK);
    EXPECT_EQ(info.firstPulseCount, 0x5A5Au);
    EXPECT_NE(api().insertNewPulse(handle, bytes, sizeof bytes, 0), MRV_RUNTIME_OK);
    EXPECT_NE(api().handleUnknownCommand(handle, 1, bytes, 1, bytes, 2), MRV_RUNTIME_OK);
    // Both transforms share these outputs, which are checked once after the two calls: still null
    // means that neither handed out a buffer.
    uint8_t* header = nullptr;
    uint8_t* body = nullptr;
    uint32_t headerLength = 0;
    uint32_t bodyLength = 0;
    EXPECT_NE(api().transformCommand(handle, 1, bytes, 1, &header, &headerLength, bytes, 2, &body,
                                     &bodyLength),
              MRV_RUNTIME_OK);
    EXPECT_NE(api().transformRequest(handle, bytes, 1, &header, &headerLength, bytes, 2, &body,
                                     &bodyLength),
              MRV_RUNTIME_OK);
    EXPECT_EQ(header, nullptr);
    EXPECT_EQ(body, nullptr);
    // Returns nothing to check; the call only has to survive an unusable handle.
    api().deallocateBuffer(handle, nullptr);
  }
};

TEST_P(EngineContractTest, OpensWithEmptyDefinitions) {
  EngineSession session(api());
  ASSERT_NE(session.handle(), 0u) << "open failed with " << session.openResult();
  EXPECT_EQ(session.version(), 1u);
  const AvPulsesInfo info = session.pulsesInfo();
  EXPECT_EQ(info.size, sizeof(AvPulsesInfo));
  EXPECT_EQ(info.firstPulseCount, 0u);
  EXPECT_EQ(info.secondPulseCount, 0u);
  EXPECT_EQ(info.lastPulseTime, 0);
}

// Three accepted pulses take the version from 1 to 4. The numbers are read through the inserting
// handle, through a second one opened beside it, and through a third opened after both have
// closed.
TEST_P(EngineContractTest, AcceptedPulsesGrowTheDefinitionsAndPersist) {
  const int64_t before = ::time(nullptr);
  int64_t lastPulseTime = 0;
  {
    EngineSession first(api());
    ASSERT_NE(first.handle(), 0u);
    // An ordinary byte, then two bytes with a NUL (the explicit length 2 keeps it from ending the
    // string), then 70000 bytes, more than a 16-bit length can hold.
    for (const std::string& pulse :
         {std::string("a"), std::string("\0\xff", 2), std::string(70000, 'x')}) {
      EXPECT_EQ(first.insert(pulse), MRV_RUNTIME_OK);
    }
    const int64_t after = ::time(nullptr);
    EXPECT_EQ(first.version(), 4u);
    const AvPulsesInfo info = first.pulsesInfo();
    EXPECT_EQ(info.firstPulseCount + info.secondPulseCount, 3u);
    EXPECT_GE(info.lastPulseTime, before);
    EXPECT_LE(info.lastPulseTime, after);
    lastPulseTime = info.lastPulseTime;

    // Opened while the first handle is still open, so it must see pulses that were not waiting for
    // a close.
    EngineSession second(api());
    ASSERT_NE(second.handle(), 0u);
    EXPECT_EQ(second.version(), 4u);
    EXPECT_EQ(second.pulsesInfo().firstPulseCount, 3u);
  }
  EngineSession reopened(api());
  ASSERT_NE(reopened.handle(), 0u);
  EXPECT_EQ(reopened.version(), 4u);
  const AvPulsesInfo info = reopened.pulsesInfo();
  EXPECT_EQ(info.firstPulseCount, 3u);
  // Reopening must keep the time of the last insert, not stamp a new one.
  EXPECT_EQ(info.lastPulseTime, lastPulseTime);
}

TEST_P(EngineContractTest, EmptyPulseIsRefused) {
  EngineSession session(api());
  ASSERT_NE(session.handle(), 0u);
  const uint8_t byte = 7;
  const struct {
    // Null without a length, null with a length, and a valid pointer with length 0: either defect
    // alone is enough for a refusal.
    const uint8_t* pulse;
    uint32_t length;
  } cases[] = {{nullptr, 0}, {nullptr, 4}, {&byte, 0}};
  for (const auto& c : cases) {
    EXPECT_NE(api().insertNewPulse(session.handle(), c.pulse, c.length, 0), MRV_RUNTIME_OK)
        << "pulse " << static_cast<const void*>(c.pulse) << " length " << c.length;
  }
  EXPECT_EQ(session.version(), 1u);
  EXPECT_EQ(session.pulsesInfo().firstPulseCount, 0u);
}

TEST_P(EngineContractTest, UnknownCommandIsTakenAndLogged) {
  EngineSession session(api());
  ASSERT_NE(session.handle(), 0u);
  const uint8_t header[] = {0x01, 0xA2};
  const uint8_t payload[] = {'x', 'y', 'z'};
  EXPECT_EQ(api().handleUnknownCommand(session.handle(), 9, header, sizeof header, payload,
                                       sizeof payload),
            MRV_RUNTIME_OK);
  // Bytes are logged as two lowercase hex digits each: 0x01 0xA2 gives 01a2 and "xyz" gives
  // 78797a. The closing newline in the expected text proves that nothing follows the payload; what
  // comes before " type=" is left open.
  EXPECT_THAT(readFileBytes(engineFile("commands.log")),
              HasSubstr(" type=9 header=01a2 payload=78797a\n"));
}

// "Unchanged" is reported as success with null outputs and zero lengths, not as a copy of the
// input, so there is nothing to give back. This holds for empty input too.
TEST_P(EngineContractTest, TransformsLeaveCommandsAndRequestsUnchanged) {
  EngineSession session(api());
  ASSERT_NE(session.handle(), 0u);
  const uint8_t header[] = {1, 2, 3, 4};
  const uint8_t body[] = {5, 6};
  const struct {
    const uint8_t* header;
    uint32_t headerLength;
    const uint8_t* body;
    uint32_t bodyLength;
  } cases[] = {{header, sizeof header, body, sizeof body}, {nullptr, 0, nullptr, 0}};
  for (const auto& c : cases) {
    uint8_t* newHeader = nullptr;
    uint8_t* newBody = nullptr;
    uint32_t newHeaderLength = 0;
    uint32_t newBodyLength = 0;
    EXPECT_EQ(
        api().transformCommand(session.handle(), 2, c.header, c.headerLength, &newHeader,
                               &newHeaderLength, c.body, c.bodyLength, &newBody, &newBodyLength),
        MRV_RUNTIME_OK);
    EXPECT_EQ(
        api().transformRequest(session.handle(), c.header, c.headerLength, &newHeader,
                               &newHeaderLength, c.body, c.bodyLength, &newBody, &newBodyLength),
        MRV_RUNTIME_OK);
    EXPECT_EQ(newHeader, nullptr);
    EXPECT_EQ(newHeaderLength, 0u);
    EXPECT_EQ(newBody, nullptr);
    EXPECT_EQ(newBodyLength, 0u);
  }
}

TEST_P(EngineContractTest, UnusableHandlesAreRefused) {
  // Keeps the number of a handle whose session has ended. Handles made afterwards must not get
  // that number, or the "closed" case would meet a usable handle.
  uint32_t closed = 0;
  {
    EngineSession session(api());
    closed = session.handle();
    ASSERT_NE(closed, 0u);
  }
  const uint32_t created = api().createHandle(0);
  const uint32_t loaded = api().createHandle(0);
  ASSERT_NE(created, 0u);
  ASSERT_NE(loaded, 0u);
  ASSERT_EQ(api().loadModule(loaded, kLoadModules, 0), MRV_RUNTIME_OK);
  EngineSession live(api());
  ASSERT_NE(live.handle(), 0u);

  const struct {
    const char* name;
    uint32_t handle;
  } cases[] = {{"none", 0},
               {"never made", 0x7FFFFFFFu},
               {"closed", closed},
               {"created only", created},
               {"loaded only", loaded}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectRefused(c.handle);
  }
  // Closing is judged differently from the other calls: a handle that was only created or only
  // loaded is refused for work, but must still close successfully, once.
  EXPECT_NE(api().closeModule(0, 0, 0), MRV_RUNTIME_OK);
  EXPECT_NE(api().closeModule(0x7FFFFFFFu, 0, 0), MRV_RUNTIME_OK);
  EXPECT_NE(api().closeModule(closed, 0, 0), MRV_RUNTIME_OK);
  EXPECT_EQ(api().closeModule(created, 0, 0), MRV_RUNTIME_OK);
  EXPECT_EQ(api().closeModule(loaded, 0, 0), MRV_RUNTIME_OK);
  EXPECT_EQ(live.version(), 1u) << "closing other handles must not touch a live one";
}

TEST_P(EngineContractTest, LifecycleStepsOutOfOrderFail) {
  const uint32_t handle = api().createHandle(0);
  ASSERT_NE(handle, 0u);
  // Carries the handle into initialize and out again. The early call that fails must leave it
  // intact, since the successful call below passes the same variable without setting it anew.
  uint32_t initialised = handle;
  EXPECT_NE(api().initialize(0, 0, kInitializeFlags, 0, 0, 0, 0, &initialised), MRV_RUNTIME_OK);
  EXPECT_EQ(api().loadModule(handle, kLoadModules, 0), MRV_RUNTIME_OK);
  EXPECT_NE(api().loadModule(handle, kLoadModules, 0), MRV_RUNTIME_OK);
  EXPECT_EQ(api().initialize(0, 0, kInitializeFlags, 0, 0, 0, 0, &initialised), MRV_RUNTIME_OK);
  EXPECT_EQ(initialised, handle);
  EXPECT_NE(api().initialize(0, 0, kInitializeFlags, 0, 0, 0, 0, &initialised), MRV_RUNTIME_OK);
  EXPECT_NE(api().initialize(0, 0, kInitializeFlags, 0, 0, 0, 0, nullptr), MRV_RUNTIME_OK);
  // The refused second load and second initialize must not have harmed the handle.
  EXPECT_EQ(api().getHandleVersion(handle), 1u);
  EXPECT_EQ(api().closeModule(handle, 0, 0), MRV_RUNTIME_OK);
}

TEST_P(EngineContractTest, PulsesInfoChecksTheRecord) {
  EngineSession session(api());
  ASSERT_NE(session.handle(), 0u);
  EXPECT_EQ(api().getPulsesInfo(session.handle(), nullptr, 0), MRV_RUNTIME_INVALID_PARAMETER);
  // 47 and 49 lie one either side of 48, and 96 is twice 48: the size has to match exactly, not
  // merely be large enough.
  for (const uint32_t size : {0u, 47u, 49u, 96u, 0xFFFFFFFFu}) {
    AvPulsesInfo info;
    // Fills the whole record with a pattern, so that memcmp finds a write to any field of a
    // refused record.
    std::memset(&info, 0x5A, sizeof info);
    info.size = size;
    const AvPulsesInfo before = info;
    EXPECT_EQ(api().getPulsesInfo(session.handle(), &info, 0), MRV_RUNTIME_INVALID_PARAMETER)
        << "size " << size;
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << "size " << size;
  }
  // One stored pulse makes the expected count 1, which the zeroed buffer below could not show by
  // itself.
  ASSERT_EQ(session.insert("p"), MRV_RUNTIME_OK);
  // A record at an odd address is still a record.
  alignas(8) unsigned char buffer[sizeof(AvPulsesInfo) + 1] = {};
  const uint32_t size = sizeof(AvPulsesInfo);
  // Goes through memcpy, as does reading the result back, because access through an AvPulsesInfo
  // pointer at an odd address would be undefined.
  std::memcpy(buffer + 1, &size, sizeof size);
  ASSERT_EQ(api().getPulsesInfo(session.handle(), buffer + 1, 0), MRV_RUNTIME_OK);
  AvPulsesInfo info;
  std::memcpy(&info, buffer + 1, sizeof info);
  EXPECT_EQ(info.firstPulseCount, 1u);
}

TEST_P(EngineContractTest, DeallocateLeavesNullAndForeignPointersAlone) {
  EngineSession session(api());
  ASSERT_NE(session.handle(), 0u);
  // Freed here afterwards: a second free by the engine would abort the test.
  uint8_t* foreign = static_cast<uint8_t*>(std::malloc(16));
  ASSERT_NE(foreign, nullptr);
  api().deallocateBuffer(session.handle(), nullptr);
  api().deallocateBuffer(session.handle(), foreign);
  // An invalid handle must not lead to the pointer being freed either.
  api().deallocateBuffer(0, foreign);
  std::free(foreign);
  EXPECT_EQ(session.version(), 1u);
}

// Each thread works on a handle of its own over the same folder. 25 pulses from each make 50 in
// all, so a fresh handle must report version 51.
TEST_P(EngineContractTest, HandlesInTwoThreadsLoseNoPulse) {
  constexpr int kPulsesPerThread = 25;
  std::atomic<int> failures{0};
  auto insertAll = [&](char tag) {
    EngineSession session(api());
    if (!session.handle()) {
      // A failed open counts as all 25 pulses lost, so the thread cannot end early unnoticed.
      failures += kPulsesPerThread;
      return;
    }
    for (int i = 0; i < kPulsesPerThread; ++i) {
      // The tag and number make every pulse different: a0 to a24 and b0 to b24.
      if (session.insert(std::string(1, tag) + std::to_string(i)) != MRV_RUNTIME_OK) ++failures;
    }
  };
  std::thread first(insertAll, 'a');
  std::thread second(insertAll, 'b');
  first.join();
  second.join();
  EXPECT_EQ(failures.load(), 0);

  EngineSession after(api());
  ASSERT_NE(after.handle(), 0u);
  EXPECT_EQ(after.version(), 2u * kPulsesPerThread + 1);
  EXPECT_EQ(after.pulsesInfo().firstPulseCount, 2u * kPulsesPerThread);
  const auto files = std::filesystem::directory_iterator(engineFile("pulses"));
  // One file per pulse: if both handles had picked the same file name, fewer than 50 would be
  // left. Counting uses up the directory iterator, so it can be done only once.
  EXPECT_EQ(std::distance(begin(files), end(files)), 2 * kPulsesPerThread);
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineContractTest, ::testing::ValuesIn(kImplementations),
                         [](const ::testing::TestParamInfo<Implementation>& info) {
                           // Becomes the end of the test name, as in
                           // Engines/EngineContractTest.EmptyPulseIsRefused/Real. googletest
                           // requires these names to be unique and made of letters, digits and
                           // underscores.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace mrv::test
