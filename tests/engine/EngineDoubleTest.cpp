// The double's switches and records, and that it takes the calls of shared libraries too.
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <thread>

#include "EngineSession.h"
#include "InterposedCaller.h"

namespace mrv::test {
namespace {

using ::testing::ElementsAre;

// Sets switches on the one EngineDouble instance, makes calls through its function table and reads
// back what was recorded. The real table is the cross-check: called on the same handle, it shows
// what the engine itself holds while the double reports something else. Switches, call records and
// buffer lists live in that shared instance and last until reset(), so a switch has to be set
// after a reset and before the call it is to affect. Tests that loop over cases either reset in
// each round or expect totals over all rounds.
class EngineDoubleTest : public EngineFolderTest {
 protected:
  static EngineDouble& engine() { return EngineDouble::instance(); }
  static const EngineApi& api() { return EngineDouble::doubleApi(); }
  // Goes past the switches, for instance to read the true version while setVersion is in force.
  static const EngineApi& real() { return EngineDouble::realApi(); }

  // Names in the order of the calls, refused calls included.
  static std::vector<std::string> calledFunctions() {
    std::vector<std::string> names;
    for (const EngineCall& call : engine().calls()) names.push_back(call.function);
    return names;
  }
};

// Makes each step of opening fail in turn. When creation fails there is no handle, so it is also
// the last call; in the later steps a handle exists already and the session must close it before
// giving up.
TEST_F(EngineDoubleTest, OpenSwitchesFailTheirStep) {
  const struct {
    const char* name;
    std::function<void()> set;
    // The engine's own error code where a step returned one, or kNoHandle where the handle itself
    // came out as 0.
    int32_t openResult;
    const char* lastCall;
  } cases[] = {
      {"create", [] { engine().setFailCreateHandle(true); }, kNoHandle, "avldrCreateHandle"},
      {"load", [] { engine().setLoadModuleResult(5); }, 5, "avldrCloseModule"},
      {"initialise", [] { engine().setInitializeResult(87); }, 87, "avldrCloseModule"},
      {"zero handle", [] { engine().setInitializeZeroesHandle(true); }, kNoHandle,
       "avldrCloseModule"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the switch and the calls of the previous case, so that the last call belongs to this
    // one.
    engine().reset();
    c.set();
    EngineSession session(api());
    EXPECT_EQ(session.handle(), 0u);
    EXPECT_EQ(session.openResult(), c.openResult);
    ASSERT_FALSE(engine().calls().empty());
    // The session is still in scope here, so a close seen at the end comes from the failed open
    // and not from the destructor.
    EXPECT_EQ(engine().calls().back().function, c.lastCall);
  }
  engine().reset();
  EngineSession session(api());
  EXPECT_NE(session.handle(), 0u) << "reset must turn every switch off";
}

// The engine refuses to load a handle twice. The second load can therefore succeed only if the
// first, answered with 3 by the switch, never reached the real engine.
TEST_F(EngineDoubleTest, LoadSwitchKeepsTheRealModuleUnloaded) {
  engine().setLoadModuleResult(3);
  const uint32_t handle = api().createHandle(0);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(api().loadModule(handle, kLoadModules, 0), 3);
  // A result of 0 turns the switch off, and calls go through to the engine again.
  engine().setLoadModuleResult(0);
  EXPECT_EQ(api().loadModule(handle, kLoadModules, 0), MRV_RUNTIME_OK);
  api().closeModule(handle, 0, 0);
}

TEST_F(EngineDoubleTest, ReportedValuesReplaceTheRealOnes) {
  EngineSession session(api());
  ASSERT_NE(session.handle(), 0u);
  engine().setVersion(77);
  EXPECT_EQ(session.version(), 77u);
  // The set version is reported without a look at the handle: 0 would otherwise give version 0.
  EXPECT_EQ(api().getHandleVersion(0), 77u);
  EXPECT_EQ(real().getHandleVersion(session.handle()), 1u);

  // These values are laid over the outcome of a real call, so a bad handle is still refused,
  // unlike with setVersion.
  engine().setPulsesInfo(PulsesInfoValues{5, 6, 1234});
  AvPulsesInfo info = session.pulsesInfo();
  EXPECT_EQ(info.size, sizeof info);
  EXPECT_EQ(info.firstPulseCount, 5u);
  EXPECT_EQ(info.secondPulseCount, 6u);
  EXPECT_EQ(info.lastPulseTime, 1234);
  EXPECT_NE(api().getPulsesInfo(0, &info, 0), MRV_RUNTIME_OK) << "the real checks still apply";

  engine().setPulsesInfoResult(MRV_RUNTIME_INVALID_HANDLE);
  // Cleared because it still holds the 5 from above. The values set earlier are still in force, so
  // a count of 0 shows that a forced error result writes no outputs.
  info = AvPulsesInfo{};
  info.size = sizeof info;
  EXPECT_EQ(api().getPulsesInfo(session.handle(), &info, 0), MRV_RUNTIME_INVALID_HANDLE);
  EXPECT_EQ(info.firstPulseCount, 0u);
}

TEST_F(EngineDoubleTest, RefusedPulseIsNotStored) {
  EngineSession session(api());
  ASSERT_NE(session.handle(), 0u);
  engine().setInsertPulseResult(MRV_RUNTIME_ACCESS_DENIED);
  EXPECT_EQ(session.insert("refused"), MRV_RUNTIME_ACCESS_DENIED);
  // Asks the real engine, where a pulse stored in spite of the refusal would have made the version
  // 2.
  EXPECT_EQ(real().getHandleVersion(session.handle()), 1u);
  engine().setInsertPulseResult(0);
  EXPECT_EQ(session.insert("taken"), MRV_RUNTIME_OK);
  EXPECT_EQ(real().getHandleVersion(session.handle()), 2u);
}

// Both transforms behind one signature: header in/out and payload (or body) in/out.
struct TransformKind {
  const char* name;
  // A pointer to the member function that sets this kind's switch, so that one test body can serve
  // both transforms.
  void (EngineDouble::*set)(TransformSwitch);
  std::function<int32_t(uint32_t, uint8_t**, uint32_t*, uint8_t**, uint32_t*)> call;
};

// Later tests pick entries by position, 0 for the command and 1 for the request, so the order
// matters.
const TransformKind kTransforms[] = {
    {"command", &EngineDouble::setCommandTransform,
     [](uint32_t h, uint8_t** header, uint32_t* headerLength, uint8_t** payload,
        uint32_t* payloadLength) {
       // The inputs differ from every replacement the tests set, so an echoed input cannot pass
       // for one.
       const uint8_t in[] = {1, 2};
       return EngineDouble::doubleApi().transformCommand(h, 4, in, 2, header, headerLength, in, 1,
                                                         payload, payloadLength);
     }},
    {"request", &EngineDouble::setRequestTransform,
     [](uint32_t h, uint8_t** header, uint32_t* headerLength, uint8_t** body,
        uint32_t* bodyLength) {
       const uint8_t in[] = {1, 2};
       return EngineDouble::doubleApi().transformRequest(h, in, 2, header, headerLength, in, 1,
                                                         body, bodyLength);
     }},
};

// Receives the outputs of one transform but does not own the buffers: each non-null pointer has to
// go back through deallocateBuffer, or be freed by reset().
struct Outputs {
  uint8_t* header = nullptr;
  uint32_t headerLength = 0;
  uint8_t* payload = nullptr;
  uint32_t payloadLength = 0;

  // Built from the reported length, so a wrong length shows up in the comparison and no
  // terminating NUL is needed.
  std::string headerBytes() const {
    return std::string(reinterpret_cast<const char*>(header), headerLength);
  }
  std::string payloadBytes() const {
    return std::string(reinterpret_cast<const char*>(payload), payloadLength);
  }
};

// Checks three settings for each transform: both parts replaced, an empty replacement beside none
// at all, and an error result. The buffer counts are those of the double as a whole and are not
// reset between rounds.
TEST_F(EngineDoubleTest, TransformSwitchesHandOutFreshCopies) {
  EngineSession session(api());
  ASSERT_NE(session.handle(), 0u);
  for (const TransformKind& kind : kTransforms) {
    SCOPED_TRACE(kind.name);
    (engine().*kind.set)(TransformSwitch{0, std::string("HDR"), std::string("PAYLOAD")});
    Outputs first;
    Outputs second;
    ASSERT_EQ(kind.call(session.handle(), &first.header, &first.headerLength, &first.payload,
                        &first.payloadLength),
              MRV_RUNTIME_OK);
    ASSERT_EQ(kind.call(session.handle(), &second.header, &second.headerLength, &second.payload,
                        &second.payloadLength),
              MRV_RUNTIME_OK);
    EXPECT_EQ(first.headerBytes(), "HDR");
    EXPECT_EQ(first.payloadBytes(), "PAYLOAD");
    EXPECT_EQ(second.headerBytes(), "HDR");
    // Both headers are alive at this point, so different addresses prove that each call got a copy
    // of its own.
    EXPECT_NE(first.header, second.header);
    // Two calls with a header and a payload each.
    EXPECT_EQ(engine().liveBufferCount(), 4u);
    for (uint8_t* buffer : {first.header, first.payload, second.header, second.payload}) {
      api().deallocateBuffer(session.handle(), buffer);
    }
    EXPECT_TRUE(engine().buffersBalanced());

    (engine().*kind.set)(TransformSwitch{0, std::string(), std::nullopt});
    Outputs empty;
    ASSERT_EQ(kind.call(session.handle(), &empty.header, &empty.headerLength, &empty.payload,
                        &empty.payloadLength),
              MRV_RUNTIME_OK);
    // An empty string still hands out a buffer, of length 0, that must be given back; nullopt
    // leaves the output null.
    EXPECT_NE(empty.header, nullptr);
    EXPECT_EQ(empty.headerLength, 0u);
    EXPECT_EQ(empty.payload, nullptr);
    api().deallocateBuffer(session.handle(), empty.header);

    (engine().*
     kind.set)(TransformSwitch{MRV_RUNTIME_ACCESS_DENIED, std::string("x"), std::nullopt});
    Outputs failed;
    EXPECT_EQ(kind.call(session.handle(), &failed.header, &failed.headerLength, &failed.payload,
                        &failed.payloadLength),
              MRV_RUNTIME_ACCESS_DENIED);
    // With an error result nothing is handed out, even though the switch names a replacement
    // header.
    EXPECT_EQ(failed.header, nullptr);
    EXPECT_EQ(engine().liveBufferCount(), 0u);
    EXPECT_TRUE(engine().buffersBalanced());
  }
  // Each kind hands out 4 buffers for the two full calls and 1 for the empty header, and the
  // failed call adds none: 5 for each of 2 kinds.
  EXPECT_EQ(engine().handedOutBuffers().size(), 10u);
}

// Balanced means that exactly the buffers handed out came back, once each. The live count alone
// would miss a double return, a foreign pointer or a null, since it is 0 in all three cases.
TEST_F(EngineDoubleTest, BufferAccountingCatchesEveryMistake) {
  EngineSession session(api());
  ASSERT_NE(session.handle(), 0u);
  uint8_t* const foreign = static_cast<uint8_t*>(std::malloc(8));
  ASSERT_NE(foreign, nullptr);
  const struct {
    const char* name;
    std::function<void(uint8_t*)> giveBack;
    bool balanced;
    size_t live;
  } cases[] = {
      {"once", [&](uint8_t* b) { api().deallocateBuffer(session.handle(), b); }, true, 0},
      {"never", [](uint8_t*) {}, false, 1},
      {"twice",
       [&](uint8_t* b) {
         api().deallocateBuffer(session.handle(), b);
         api().deallocateBuffer(session.handle(), b);
       },
       false, 0},
      {"plus a foreign pointer",
       [&](uint8_t* b) {
         api().deallocateBuffer(session.handle(), b);
         api().deallocateBuffer(session.handle(), foreign);
       },
       false, 0},
      {"plus null",
       [&](uint8_t* b) {
         api().deallocateBuffer(session.handle(), b);
         api().deallocateBuffer(session.handle(), nullptr);
       },
       false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Also frees the buffer that the "never" case leaves behind. The session stays open
    // throughout: a reset does not close engine handles.
    engine().reset();
    engine().setRequestTransform(TransformSwitch{0, std::string("h"), std::nullopt});
    Outputs out;
    ASSERT_EQ(kTransforms[1].call(session.handle(), &out.header, &out.headerLength, &out.payload,
                                  &out.payloadLength),
              MRV_RUNTIME_OK);
    c.giveBack(out.header);
    EXPECT_EQ(engine().buffersBalanced(), c.balanced);
    EXPECT_EQ(engine().liveBufferCount(), c.live);
    // The payload has no replacement, so the header is the only buffer on the list.
    EXPECT_EQ(engine().handedOutBuffers(), std::vector<const void*>{out.header});
  }
  foreign[0] = 1;  // still ours: the double must not have freed it
  std::free(foreign);
}

TEST_F(EngineDoubleTest, ResetFreesLiveBuffers) {
  EngineSession session(api());
  ASSERT_NE(session.handle(), 0u);
  // Only the payload is replaced, which leaves exactly one live buffer.
  engine().setCommandTransform(TransformSwitch{0, std::nullopt, std::string("payload")});
  Outputs out;
  ASSERT_EQ(kTransforms[0].call(session.handle(), &out.header, &out.headerLength, &out.payload,
                                &out.payloadLength),
            MRV_RUNTIME_OK);
  EXPECT_EQ(out.header, nullptr);
  EXPECT_EQ(engine().liveBufferCount(), 1u);
  engine().reset();
  EXPECT_EQ(engine().liveBufferCount(), 0u);
  EXPECT_TRUE(engine().calls().empty());
  EXPECT_TRUE(engine().handedOutBuffers().empty());
  api().deallocateBuffer(session.handle(), out.payload);  // stale now: must not be freed again
  // The late return is recorded although the double no longer knows the buffer. Only the pointer
  // values are compared; the memory behind them is gone.
  EXPECT_THAT(engine().givenBackBuffers(), ElementsAre(out.payload));
}

TEST_F(EngineDoubleTest, RecordsEveryCallWithItsArguments) {
  // Kept outside the block because the session's closing call is part of the expected record, and
  // the handle is needed after it.
  uint32_t handle = 0;
  {
    EngineSession session(api());
    handle = session.handle();
    ASSERT_NE(handle, 0u);
    ASSERT_EQ(session.insert("p1"), MRV_RUNTIME_OK);
    const uint8_t header[] = {'h'};
    const uint8_t payload[] = {'p', 'l'};
    api().handleUnknownCommand(handle, 4, header, sizeof header, payload, sizeof payload);
    // Null with a length of 9: the double must note the length without reading from the pointer,
    // hence the empty payload and payloadLength 9 below.
    api().insertNewPulse(handle, nullptr, 9, 0);
  }
  // The session has already closed this handle, so the call is refused, but it is recorded and
  // counted all the same.
  EXPECT_NE(api().closeModule(handle, 0, 0), MRV_RUNTIME_OK);

  EXPECT_THAT(calledFunctions(),
              ElementsAre("avldrCreateHandle", "avldrLoadModule", "avworkInitialize",
                          "avscanInsertNewPulse", "avstrupHandleUnknownCommand",
                          "avscanInsertNewPulse", "avldrCloseModule", "avldrCloseModule"));
  const std::vector<EngineCall> calls = engine().calls();
  // For a creation, the new handle is recorded as the result.
  EXPECT_EQ(calls[0].result, handle);
  EXPECT_EQ(calls[1].handle, handle);
  EXPECT_EQ(calls[1].argument, kLoadModules);
  EXPECT_EQ(calls[2].handle, handle);
  EXPECT_EQ(calls[2].argument, kInitializeFlags);
  EXPECT_EQ(calls[3].payload, "p1");
  EXPECT_EQ(calls[3].payloadLength, 2u);
  EXPECT_EQ(calls[3].result, MRV_RUNTIME_OK);
  EXPECT_EQ(calls[4].type, 4);
  EXPECT_EQ(calls[4].header, "h");
  EXPECT_EQ(calls[4].payload, "pl");
  EXPECT_EQ(calls[5].payload, "");
  EXPECT_EQ(calls[5].payloadLength, 9u);
  EXPECT_NE(calls[5].result, MRV_RUNTIME_OK);
  EXPECT_EQ(calls[6].result, MRV_RUNTIME_OK);
  // One close by the session and one refused close.
  EXPECT_EQ(engine().closeCount(handle), 2u);
  EXPECT_EQ(engine().closeCount(handle + 1), 0u);
}

// Two sessions with 20 inserts each must leave 40 records under exactly two handles. The threads
// check nothing themselves: a failed open or a refused insert shows in the records, which are read
// after both have ended.
TEST_F(EngineDoubleTest, RecordsTheCallsOfConcurrentHandles) {
  constexpr int kPulsesPerThread = 20;
  auto insertAll = [] {
    EngineSession session(api());
    for (int i = 0; i < kPulsesPerThread; ++i) session.insert("pulse");
  };
  std::thread first(insertAll);
  std::thread second(insertAll);
  first.join();
  second.join();
  const std::vector<EngineCall> inserts = engine().callsOf("avscanInsertNewPulse");
  ASSERT_EQ(inserts.size(), 2u * kPulsesPerThread);
  std::set<uint32_t> handles;
  for (const EngineCall& call : inserts) {
    EXPECT_EQ(call.result, MRV_RUNTIME_OK);
    handles.insert(call.handle);
  }
  EXPECT_EQ(handles.size(), 2u);
}

// Calls the engine from a library linked to the test and from one loaded at run time. The create
// switch tells who answered: the double returns 0, where the real engine would give a handle.
TEST_F(EngineDoubleTest, TakesTheCallsOfSharedLibraries) {
#ifdef _WIN32
  const HMODULE module = LoadLibraryA(MRV_INTERPOSED_MODULE);
  ASSERT_NE(module, nullptr) << GetLastError();
  // The double patches the imports of modules loaded since the last reset.
  engine().reset();
  auto loadedCaller = reinterpret_cast<uint32_t (*)()>(
      reinterpret_cast<void*>(GetProcAddress(module, MRV_INTERPOSED_CALLER_SYMBOL)));
#else
  // RTLD_NOW resolves the module's functions at once, so an unresolved one fails here rather than
  // at its first call; RTLD_LOCAL keeps its own symbols out of the lookups of other libraries.
  void* module = ::dlopen(MRV_INTERPOSED_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << ::dlerror();
  auto loadedCaller =
      reinterpret_cast<uint32_t (*)()>(::dlsym(module, MRV_INTERPOSED_CALLER_SYMBOL));
#endif
  ASSERT_NE(loadedCaller, nullptr);

  // Must come after the reset in the Windows branch, which would turn the switch off again.
  engine().setFailCreateHandle(true);
  EXPECT_EQ(interposedCallerCreateHandle(), 0u) << "a linked library reached the real engine";
  EXPECT_EQ(loadedCaller(), 0u) << "a loaded library reached the real engine";
  EXPECT_EQ(engine().callsOf("avldrCreateHandle").size(), 2u);

  engine().setFailCreateHandle(false);
  // With the switch off, the call passes through the double to the real engine. No session owns
  // this handle, so the test closes it itself.
  const uint32_t handle = interposedCallerCreateHandle();
  EXPECT_NE(handle, 0u);
  api().closeModule(handle, 0, 0);
#ifdef _WIN32
  // Only now, since loadedCaller points into the module and must not be called once it is
  // unloaded.
  FreeLibrary(module);
#else
  ::dlclose(module);
#endif
}

}  // namespace
}  // namespace mrv::test
