// The engine bridge against the recording engine double; the double forwards to the stand-in
// engine (data in a fresh folder per test) unless a switch says otherwise.
#include "engine/EngineBridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <map>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "CounterRecorder.h"
#include "doubles/EngineDouble.h"
#include "support/TempFolder.h"

namespace mrv::strupdate {
namespace {

using test::CounterRecorder;
using test::EngineDouble;
using test::PulsesInfoValues;
using test::TransformSwitch;

constexpr int32_t kRefused = 5;  // any non-zero engine result
// Differs from the type 3 that the old headers carry, so a replaced header can be told from a kept
// one.
constexpr int32_t kShutupType = 512;

std::string updatePayload(const std::string& pulse) {
  StrUpyResponsePayloadUpdate update;
  update.set_pulse(pulse);
  return update.SerializeAsString();
}

// An Update payload of exactly `size` bytes, field tag and length prefix included.
std::string updatePayloadOfSize(size_t size) {
  // The size is the pulse plus its tag and a length prefix that grows with it, so the pulse length
  // is found by trying downwards. With a one-byte tag, size 100 is met by 98 + 1 + 1 and size 200
  // by 197 + 1 + 2.
  for (size_t pulseLength = size; pulseLength > 0; --pulseLength) {
    std::string payload = updatePayload(std::string(pulseLength, 'p'));
    if (payload.size() == size) return payload;
  }
  // Some sizes cannot be met: with a one-byte tag a 127-byte pulse makes 129 and a 128-byte one
  // makes 131, so 130 ends here. Callers check the size they got.
  return std::string();
}

StrUpyRequestHeader headerOfType(int32_t type, const std::string& guid) {
  StrUpyRequestHeader header;
  header.set_guid(guid);
  header.set_vps_version("vps");
  // The id is a required field of qstat; without it the header would not parse again.
  header.mutable_qstat()->set_id(1);
  header.mutable_qstat()->set_type(type);
  return header;
}

// What the bridge reports, compared as one value.
struct Counters {
  uint32_t engineVersion;
  uint32_t enginePulseCount;
  int64_t lastPulseTime;
  uint32_t pulsesInserted;

  bool operator==(const Counters& other) const {
    return engineVersion == other.engineVersion && enginePulseCount == other.enginePulseCount &&
           lastPulseTime == other.lastPulseTime && pulsesInserted == other.pulsesInserted;
  }
};

// GoogleTest finds this by its name and argument type and prints both sides of a failed comparison
// with it, instead of their raw bytes.
void PrintTo(const Counters& c, std::ostream* out) {
  *out << "{version " << c.engineVersion << ", engine pulses " << c.enginePulseCount
       << ", last pulse " << c.lastPulseTime << ", inserted " << c.pulsesInserted << "}";
}

// The getters are called one after the other, so the result is one consistent state only while no
// other thread installs or inserts.
Counters countersOf(const EngineBridge& bridge) {
  return {bridge.engineVersion(), bridge.enginePulseCount(), bridge.lastPulseTime(),
          bridge.pulsesInserted()};
}

// The double and the counter recorder belong to the whole process, so both are cleared before each
// test; otherwise calls of an earlier test would be counted in this one.
class EngineBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine().reset();
    CounterRecorder::instance().reset();
  }
  // Frees what a case deliberately left with the test (buffers never given back).
  void TearDown() override { engine().reset(); }

  static EngineDouble& engine() { return EngineDouble::instance(); }
  static std::vector<CounterRecorder::Call> counterCalls() {
    return CounterRecorder::instance().calls();
  }
  static size_t callCount(const std::string& function) { return engine().callsOf(function).size(); }

  // A module opened the way a host opens one before handing it over.
  static uint32_t hostModule() {
    // These calls go through the double and are recorded like the bridge's own, so a test that
    // counts calls has to take its starting point after this.
    const test::EngineApi& api = EngineDouble::doubleApi();
    uint32_t handle = api.createHandle(0);
    // The chain stops at the first step that fails. The arguments 32 and 0x40000 are the ones the
    // bridge is expected to use when it opens a module itself.
    if (handle == 0 || api.loadModule(handle, 32, 0) != 0 ||
        api.initialize(0, 0, 0x40000, 0, 0, 0, 0, &handle) != 0) {
      return 0;
    }
    return handle;
  }

  // Returns 0 when the open failed, as the bridge then holds no module.
  uint32_t installOwnModule() {
    bridge_.install(0);
    return bridge_.module();
  }

  // Members are destroyed in reverse order, so the bridge closes its module while the folder and
  // the variable still exist. That happens after TearDown, on a double that has already been
  // reset.
  test::TempFolder data_;
  test::ScopedEnv dataPath_{"MARVO_DATA_PATH", data_.path()};
  EngineBridge bridge_;
};

TEST_F(EngineBridgeTest, InstallWithoutModuleOpensOneAndReadsItsCounters) {
  engine().setVersion(42);
  engine().setPulsesInfo(PulsesInfoValues{3, 4, 1234});

  const uint32_t module = installOwnModule();

  ASSERT_NE(module, 0u);
  // An ASSERT, because the next line indexes the first call.
  ASSERT_EQ(callCount("avldrLoadModule"), 1u);
  EXPECT_EQ(engine().callsOf("avldrLoadModule")[0].argument, 32u);
  ASSERT_EQ(callCount("avworkInitialize"), 1u);
  EXPECT_EQ(engine().callsOf("avworkInitialize")[0].argument, 0x40000u);
  EXPECT_EQ(engine().callsOf("avldrGetHandleVersion").at(0).handle, module);
  EXPECT_EQ(engine().callsOf("avscanGetPulsesInfo").at(0).handle, module);
  // The bridge reports the first two values as one sum, 3 + 4 = 7; the third is the last pulse
  // time, and nothing has been inserted yet.
  EXPECT_EQ(countersOf(bridge_), (Counters{42, 7, 1234, 0}));
}

// The arrange step is a plain function pointer, so its lambdas cannot capture and get the double
// as an argument. The flag tells whether the bridge has to close the handle it created.
struct OpenFailure {
  const char* name;
  void (*arrange)(EngineDouble&);
  bool createdHandleClosed;
};

TEST_F(EngineBridgeTest, FailedOpenLeavesNoModuleAndKeepsTheCounters) {
  // A load or initialise that returns an error leaves a created handle, which the bridge must
  // close. When create fails there is none, and when initialise succeeds but zeroes the handle, no
  // close is expected either.
  const OpenFailure failures[] = {
      {"create fails", [](EngineDouble& e) { e.setFailCreateHandle(true); }, false},
      {"load fails", [](EngineDouble& e) { e.setLoadModuleResult(kRefused); }, true},
      {"initialise fails", [](EngineDouble& e) { e.setInitializeResult(kRefused); }, true},
      {"initialise gives no handle", [](EngineDouble& e) { e.setInitializeZeroesHandle(true); },
       false},
  };
  for (const OpenFailure& failure : failures) {
    SCOPED_TRACE(failure.name);
    engine().reset();
    engine().setVersion(7);
    engine().setPulsesInfo(PulsesInfoValues{3, 4, 1234});
    // A working module with one accepted pulse comes first, so that there are counters to lose
    // when the next open fails.
    const uint32_t previous = installOwnModule();
    ASSERT_NE(previous, 0u);
    bridge_.insertPulse(updatePayload("first"));
    ASSERT_EQ(bridge_.pulsesInserted(), 1u);
    const int64_t pulseTime = bridge_.lastPulseTime();
    // Drops what the first pulse logged, so the check at the end sees only the pulse sent after
    // the failed open.
    CounterRecorder::instance().reset();

    failure.arrange(engine());
    bridge_.install(0);

    EXPECT_EQ(bridge_.module(), 0u);
    // The old module is closed although nothing replaces it; a failed install does not fall back
    // on it.
    EXPECT_EQ(engine().closeCount(previous), 1u);
    const auto created = static_cast<uint32_t>(engine().callsOf("avldrCreateHandle").back().result);
    // A failed create gives 0, and there is nothing to look up. A number equal to the previous
    // handle is left out because its close count would include the close just checked.
    if (created != 0 && created != previous) {
      EXPECT_EQ(engine().closeCount(created), failure.createdHandleClosed ? 1u : 0u);
    }
    // Version 7 and the count 3 + 4 = 7 are still those of the earlier install. A successful
    // install would have set the last value to 0; a failed one leaves it at 1.
    EXPECT_EQ(countersOf(bridge_), (Counters{7, 7, pulseTime, 1}));

    const size_t inserts = callCount("avscanInsertNewPulse");
    bridge_.insertPulse(updatePayload("second"));
    // Without a module the pulse is dropped before the engine is called, and it is neither counted
    // nor logged.
    EXPECT_EQ(callCount("avscanInsertNewPulse"), inserts);
    EXPECT_EQ(bridge_.pulsesInserted(), 1u);
    EXPECT_TRUE(counterCalls().empty());
  }
}

TEST_F(EngineBridgeTest, HostModuleReplacesThePreviousAndResetsThePulseCounts) {
  engine().setPulsesInfo(PulsesInfoValues{3, 4, 1234});
  const uint32_t previous = installOwnModule();
  bridge_.insertPulse(updatePayload("pulse"));
  ASSERT_EQ(bridge_.pulsesInserted(), 1u);
  const int64_t pulseTime = bridge_.lastPulseTime();
  // The insert has put the current time in place of 1234, so the last check can tell a kept time
  // from one taken from the engine's information.
  ASSERT_NE(pulseTime, 1234);
  const uint32_t host = hostModule();
  ASSERT_NE(host, 0u);
  engine().setVersion(9);
  // The version and the pulse information are separate calls, so one can be refused while the
  // other still answers.
  engine().setPulsesInfoResult(kRefused);
  // Taken after hostModule(), whose calls are recorded too, so that the next entry is the first
  // thing install does.
  const size_t callsBefore = engine().calls().size();

  bridge_.install(host);

  EXPECT_EQ(bridge_.module(), host);
  EXPECT_EQ(engine().closeCount(previous), 1u);
  EXPECT_EQ(engine().closeCount(host), 0u);
  const std::vector<test::EngineCall> calls = engine().calls();
  ASSERT_GT(calls.size(), callsBefore);
  EXPECT_EQ(calls[callsBefore].function, "avldrCloseModule") << "closed before the new one is used";
  // The version 9 is read, but the refused information makes the engine's pulse count 0 and leaves
  // the last pulse time as it was. The inserted count starts again for the new module.
  EXPECT_EQ(countersOf(bridge_), (Counters{9, 0, pulseTime, 0}));
}

TEST_F(EngineBridgeTest, InstallingTheSameModuleAgainKeepsItOpenAndReadsItAgain) {
  const uint32_t module = installOwnModule();
  ASSERT_NE(module, 0u);
  bridge_.insertPulse(updatePayload("pulse"));
  engine().setVersion(11);
  engine().setPulsesInfo(PulsesInfoValues{5, 6, 99});

  bridge_.install(module);

  EXPECT_EQ(bridge_.module(), module);
  EXPECT_EQ(engine().closeCount(module), 0u);
  // The count is 5 + 6 = 11, equal to the version only by the choice of numbers. The 99 replaces
  // the later time set by the insert: what the engine reports wins without a comparison. The
  // inserted count restarts even though the module is the same.
  EXPECT_EQ(countersOf(bridge_), (Counters{11, 11, 99, 0}));
}

// A pulse that must leave the counters alone, with the result the double is set to give and the
// number of insert calls expected to reach it.
struct UncountedPulse {
  const char* name;
  std::string payload;
  int32_t engineResult;
  size_t engineCalls;
  std::optional<int32_t> answer;  // what insertPulse reports: none when no pulse reached the engine
};

TEST_F(EngineBridgeTest, PulsesNotAcceptedChangeNoCounter) {
  engine().setPulsesInfo(PulsesInfoValues{0, 0, 1234});
  ASSERT_NE(installOwnModule(), 0u);
  // The first payload announces five bytes and holds two, so it does not parse; its literal is
  // split because the hex escape would otherwise take in the a and b. The next two parse but carry
  // no pulse, so they stop before the engine. Only the last gets there and is refused.
  const UncountedPulse cases[] = {
      {"payload does not parse",
       std::string("\x0a\x05"
                   "ab",
                   4),
       0, 0, std::nullopt},
      {"update without pulse", std::string(), 0, 0, std::nullopt},
      {"update with another field only", std::string("\x10\x01", 2), 0, 0, std::nullopt},
      {"engine refuses the pulse", updatePayload("pulse"), kRefused, 1, kRefused},
  };
  for (const UncountedPulse& c : cases) {
    SCOPED_TRACE(c.name);
    engine().setInsertPulseResult(c.engineResult);
    const size_t inserts = callCount("avscanInsertNewPulse");

    EXPECT_EQ(bridge_.insertPulse(c.payload), c.answer);

    // Compared as a difference, since the double keeps its record from one case to the next.
    EXPECT_EQ(callCount("avscanInsertNewPulse") - inserts, c.engineCalls);
    EXPECT_EQ(bridge_.pulsesInserted(), 0u);
    EXPECT_EQ(bridge_.lastPulseTime(), 1234);
    EXPECT_TRUE(counterCalls().empty());
  }
}

TEST_F(EngineBridgeTest, AcceptedPulsesAreCountedWithTheWholePayloadSize) {
  engine().setPulsesInfo(PulsesInfoValues{0, 0, 1234});
  const uint32_t module = installOwnModule();
  ASSERT_NE(module, 0u);
  const std::string first = updatePayloadOfSize(100);
  const std::string second = updatePayloadOfSize(200);
  ASSERT_EQ(first.size(), 100u);
  ASSERT_EQ(second.size(), 200u);

  // The bridge stamps an accepted pulse with the clock, so the time can only be checked as lying
  // between two readings around the inserts.
  const int64_t before = std::time(nullptr);
  EXPECT_EQ(bridge_.insertPulse(first), 0);
  EXPECT_EQ(bridge_.insertPulse(second), 0);
  const int64_t after = std::time(nullptr);

  EXPECT_EQ(bridge_.pulsesInserted(), 2u);
  EXPECT_GE(bridge_.lastPulseTime(), before);
  EXPECT_LE(bridge_.lastPulseTime(), after);
  // UpdatesSize is the size of the whole serialised payload, 100 and then 200, while the engine
  // gets only the pulse inside it, which is shorter. The order within a pair is fixed as well.
  const std::vector<CounterRecorder::Call> expected = {
      {u"Updates", 1}, {u"UpdatesSize", 100}, {u"Updates", 1}, {u"UpdatesSize", 200}};
  EXPECT_EQ(counterCalls(), expected);
  const std::vector<test::EngineCall> inserts = engine().callsOf("avscanInsertNewPulse");
  ASSERT_EQ(inserts.size(), 2u);
  StrUpyResponsePayloadUpdate update;
  ASSERT_TRUE(update.ParseFromString(second));
  EXPECT_EQ(inserts[1].handle, module);
  EXPECT_EQ(inserts[1].payload, update.pulse());
  EXPECT_EQ(inserts[1].payloadLength, update.pulse().size());
}

// Lets one table of engine answers run through both bridge calls. A command may have its payload
// replaced; a request may have its body replaced, and its payload is only shown to the engine.
enum class Transform { kCommand, kRequest };

struct TransformCase {
  const char* name;
  // Holds the result code, the header and the second buffer. For a buffer, nullopt means that none
  // is handed out, which is a different case from an empty one.
  TransformSwitch answer;
  bool replaced;   // the header, and a non-empty second buffer, are taken over
  bool givesBack;  // every buffer handed out comes back once; otherwise none comes back
};

class EngineBridgeTransformTest : public EngineBridgeTest {
 protected:
  static constexpr const char* kPayload = "command payload";

  void SetUp() override {
    // The base has to go first: its reset would otherwise wipe the record of the module opened
    // below.
    EngineBridgeTest::SetUp();
    module_ = installOwnModule();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on an
    // open module.
    ASSERT_NE(module_, 0u);
  }

  static void answerWith(Transform which, const TransformSwitch& answer) {
    if (which == Transform::kCommand) {
      engine().setCommandTransform(answer);
    } else {
      engine().setRequestTransform(answer);
    }
  }

  // `data` is the payload of a command, the body of a request.
  bool transform(Transform which, CachedRequestHeader& header, std::string& data) {
    if (which == Transform::kCommand) return transformCommand(header, data);
    return bridge_.transformRequest(header, kPayload, data);
  }
  // The payload shown from `payload`, as the session shows it from its receive buffer.
  bool transformCommand(CachedRequestHeader& header, std::string& payload) {
    ResponsePayload shown;
    shown.refer(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
    const bool replaced = bridge_.transformCommand(header, shown);
    // The new string is complete before payload is assigned, which matters when nothing was
    // replaced and the view may still point into payload itself.
    payload = std::string(shown.view());
    return replaced;
  }

  uint32_t module_ = 0;
};

TEST_F(EngineBridgeTransformTest, EngineAnswersDecideWhatIsReplacedAndGivenBack) {
  const std::string shutup = headerOfType(kShutupType, "{new}").SerializeAsString();
  const std::string missingId("\x32\x02\x18\x05", 4);  // a qstat without its required id
  // Buffers go back even when the engine fails or its header cannot be used; in the last two cases
  // the new data is then ignored too, so header and data change together or not at all. The
  // exception is an OK answer with an empty header: nothing is replaced and nothing is released,
  // not even a second buffer with contents.
  const TransformCase cases[] = {
      {"engine fails", {kRefused, std::nullopt, std::nullopt}, false, true},
      {"nothing handed out", {0, std::nullopt, std::nullopt}, false, true},
      {"empty header", {0, std::string(), std::nullopt}, false, false},
      {"empty header with data", {0, std::string(), std::string("new data")}, false, false},
      {"new header only", {0, shutup, std::nullopt}, true, true},
      {"new header and data", {0, shutup, std::string("new data")}, true, true},
      {"new header, empty data", {0, shutup, std::string()}, true, true},
      {"undecodable header", {0, std::string("\xff\xff", 2), std::string("new data")}, false, true},
      {"header missing a required field", {0, missingId, std::string("new data")}, false, true},
  };
  for (const Transform which : {Transform::kCommand, Transform::kRequest}) {
    for (const TransformCase& c : cases) {
      SCOPED_TRACE(std::string(which == Transform::kCommand ? "command: " : "request: ") + c.name);
      // Clears the switches and the record of the last case, while the bridge goes on using the
      // module from SetUp.
      engine().reset();
      answerWith(which, c.answer);
      CachedRequestHeader header(headerOfType(3, "{old}"));
      std::string data = "old data";

      const bool replaced = transform(which, header, data);

      EXPECT_EQ(replaced, c.replaced);
      // An empty second buffer does not blank the data: the header is replaced and "old data"
      // stays.
      const bool newData = c.replaced && c.answer.payload && !c.answer.payload->empty();
      EXPECT_EQ(data, newData ? *c.answer.payload : std::string("old data"));
      EXPECT_EQ(header.message().SerializeAsString(),
                c.replaced ? shutup : headerOfType(3, "{old}").SerializeAsString());
      if (c.givesBack) {
        EXPECT_TRUE(engine().buffersBalanced());
      } else {
        EXPECT_TRUE(engine().givenBackBuffers().empty());
      }
      for (const test::EngineCall& release : engine().callsOf("avstrupDeallocateBuffer")) {
        // A buffer has to be returned through the module that handed it out.
        EXPECT_EQ(release.handle, module_);
      }
    }
  }
}

TEST_F(EngineBridgeTransformTest, ReplacedHeaderDropsEveryOldField) {
  // Carries nothing but a qstat, so a guid, version or qstats entry seen afterwards can only have
  // survived from the old header.
  StrUpyRequestHeader answer;
  answer.mutable_qstat()->set_id(2);
  answer.mutable_qstat()->set_type(kShutupType);
  engine().setCommandTransform({0, answer.SerializeAsString(), std::nullopt});
  CachedRequestHeader header(headerOfType(3, "{old}"));
  // A repeated field would show a merge as well, since merging appends entries where replacing
  // drops them.
  header.edit().add_qstats()->set_id(8);
  std::string payload = kPayload;

  ASSERT_TRUE(transformCommand(header, payload));

  EXPECT_FALSE(header.message().has_guid());
  EXPECT_FALSE(header.message().has_vps_version());
  EXPECT_EQ(header.message().qstats_size(), 0);
  EXPECT_EQ(header.message().qstat().type(), kShutupType);
  EXPECT_EQ(*header.bytes(), answer.SerializeAsString()) << "the old header's bytes are gone";
  EXPECT_EQ(payload, kPayload);
}

TEST_F(EngineBridgeTransformTest, EngineGetsTheTypeAndTheExactBytes) {
  CachedRequestHeader header(headerOfType(3, "{guid}"));
  // Taken before either call and compared with what both received, so the request check also shows
  // that the command before it left the header alone.
  const std::string headerBytes = header.message().SerializeAsString();
  std::string payload = kPayload;
  std::string body = "request body";

  transformCommand(header, payload);
  bridge_.transformRequest(header, kPayload, body);

  const std::vector<test::EngineCall> commands = engine().callsOf("avstrupTransformCommand");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].handle, module_);
  EXPECT_EQ(commands[0].type, 3);
  EXPECT_EQ(commands[0].header, headerBytes);
  EXPECT_EQ(commands[0].headerLength, headerBytes.size());
  EXPECT_EQ(commands[0].payload, kPayload);
  const std::vector<test::EngineCall> requests = engine().callsOf("avstrupTransformRequest");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].handle, module_);
  EXPECT_EQ(requests[0].header, headerBytes);
  EXPECT_EQ(requests[0].payload, kPayload) << "the request sees the payload, not the body";
}

struct UnknownCommandCase {
  const char* name;
  StrUpyRequestHeader header;
  std::string payload;
  int32_t type;
};

TEST_F(EngineBridgeTest, UnknownCommandGoesToTheEngineWithItsTypeAndBytes) {
  const uint32_t module = installOwnModule();
  ASSERT_NE(module, 0u);
  StrUpyRequestHeader noQstat;
  noQstat.set_guid("{guid}");
  // The first payload has a zero byte inside, so its length of 7 must come from the string;
  // counting up to the zero would give 3. A header without a qstat is passed on with type 0.
  const UnknownCommandCase cases[] = {
      {"typed command", headerOfType(77, "{guid}"), std::string("abc\0def", 7), 77},
      {"no qstat, no payload", noQstat, std::string(), 0},
  };
  for (const UnknownCommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    engine().reset();

    CachedRequestHeader header(c.header);
    bridge_.handleUnknownCommand(header, c.payload);

    const std::vector<test::EngineCall> calls = engine().callsOf("avstrupHandleUnknownCommand");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].handle, module);
    EXPECT_EQ(calls[0].type, c.type);
    EXPECT_EQ(calls[0].header, c.header.SerializeAsString());
    EXPECT_EQ(calls[0].headerLength, c.header.ByteSizeLong());
    EXPECT_EQ(calls[0].payload, c.payload);
    EXPECT_EQ(calls[0].payloadLength, c.payload.size());
  }
}

TEST_F(EngineBridgeTest, StepsWithoutModuleCallNothing) {
  const uint32_t module = installOwnModule();
  ASSERT_NE(module, 0u);
  // Closing leaves the bridge as if it had not been installed; the loop below holds both kinds of
  // bridge to the same rules.
  bridge_.closeModule();
  EXPECT_EQ(engine().closeCount(module), 1u);
  EXPECT_EQ(bridge_.module(), 0u);
  // These answers would replace the header and the data if the engine were asked, so unchanged
  // values show that it was not.
  const TransformSwitch answer{0, headerOfType(kShutupType, "{new}").SerializeAsString(),
                               std::string("new data")};
  engine().setCommandTransform(answer);
  engine().setRequestTransform(answer);

  EngineBridge neverInstalled;
  for (EngineBridge* bridge : {&bridge_, &neverInstalled}) {
    const size_t callsBefore = engine().calls().size();
    CachedRequestHeader header(headerOfType(3, "{old}"));
    std::string data = "old data";
    ResponsePayload payload;
    payload.assign(std::string(data));

    bridge->insertPulse(updatePayload("pulse"));
    bridge->handleUnknownCommand(header, data);
    EXPECT_FALSE(bridge->transformCommand(header, payload));
    EXPECT_FALSE(bridge->transformRequest(header, "payload", data));
    // For one bridge this is a second close and for the other a close with nothing to close;
    // neither may reach the engine.
    bridge->closeModule();

    EXPECT_EQ(engine().calls().size(), callsBefore);
    EXPECT_EQ(header.message().guid(), "{old}");
    EXPECT_EQ(payload.view(), "old data");
    EXPECT_EQ(data, "old data");
    EXPECT_EQ(bridge->pulsesInserted(), 0u);
  }
  EXPECT_TRUE(counterCalls().empty());
  EXPECT_EQ(engine().closeCount(module), 1u);
}

TEST_F(EngineBridgeTest, DestructorClosesTheModuleOnce) {
  // Kept outside the block because the closes are counted once the bridge is gone.
  uint32_t own = 0;
  {
    EngineBridge bridge;
    bridge.install(0);
    own = bridge.module();
    ASSERT_NE(own, 0u);
  }
  EXPECT_EQ(engine().closeCount(own), 1u);

  // A module handed over by the host is the bridge's to close as well. The explicit close does it,
  // and the destructor that follows must not do it again.
  const uint32_t host = hostModule();
  ASSERT_NE(host, 0u);
  {
    EngineBridge bridge;
    bridge.install(host);
    bridge.closeModule();
  }
  EXPECT_EQ(engine().closeCount(host), 1u);
}

// Meaningful mostly under ThreadSanitizer; the call record still shows a module used after its
// close, which only a missing lock lets happen.
TEST_F(EngineBridgeTest, HostInstallsWhileTheWorkerInsertsPulses) {
  constexpr int kPulses = 300;
  constexpr int kInstalls = 100;
  ASSERT_NE(installOwnModule(), 0u);
  const std::string payload = updatePayload("pulse");
  // The main thread waits for this flag, so that the installs do not all finish before the worker
  // has started.
  std::atomic<bool> workerRunning{false};

  std::thread worker([&] {
    workerRunning = true;
    for (int i = 0; i < kPulses; ++i) bridge_.insertPulse(payload);
  });
  while (!workerRunning) std::this_thread::yield();
  // Rounds 0, 3, 6 and so on up to 99, 34 in all, install the current module again and keep it
  // open; the other 66 close it and open a new one. Only this thread installs, so the handle just
  // read is still the current one when it is passed back.
  for (int i = 0; i < kInstalls; ++i) bridge_.install(i % 3 == 0 ? bridge_.module() : 0);
  worker.join();

  // Maps a closed handle to the place of its close in the record, so a later insert or second
  // close on it is a failure. This needs handle numbers that are not used twice during the test.
  std::map<uint32_t, size_t> closedAt;
  size_t accepted = 0;
  const std::vector<test::EngineCall> calls = engine().calls();
  for (size_t i = 0; i < calls.size(); ++i) {
    const test::EngineCall& call = calls[i];
    if (call.function == "avldrCloseModule") {
      EXPECT_EQ(closedAt.count(call.handle), 0u) << "closed twice: " << call.handle;
      closedAt[call.handle] = i;
    } else if (call.function == "avscanInsertNewPulse") {
      EXPECT_EQ(closedAt.count(call.handle), 0u) << "pulse after close at call " << i;
      if (call.result == 0) ++accepted;
    }
  }
  // The bridge still holds this module, as its destructor has not run yet.
  EXPECT_EQ(closedAt.count(bridge_.module()), 0u);
  // An accepted pulse logs two counters, Updates and UpdatesSize, and a refused one logs none, so
  // the total is exactly twice the accepted inserts.
  EXPECT_EQ(counterCalls().size(), 2 * accepted);
}

}  // namespace
}  // namespace mrv::strupdate
