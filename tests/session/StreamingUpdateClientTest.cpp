/*
 * Runs StreamingUpdateClient against servers on loopback and checks how it converts installation
 * ids, starts, stops, waits out silences and reconnects. The fixture passes the server's port
 * through an environment variable and calls loadHostDefaults() after changing it, before a session
 * is made. The session's worker reports through a plain callback into the StatusRecorder
 * singleton, and its engine calls are counted by the EngineDouble singleton; the tests judge a run
 * by reading both. Since these are shared by the whole process, they are reset before each test,
 * and a session must be gone before the next test begins.
 */
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "api/HostDefaults.h"
#include "api/ResultCodes.h"
#include "doubles/EngineDouble.h"
#include "doubles/RuntimeDouble.h"
#include "e2e/support/ResponseFrames.h"
#include "e2e/support/ScriptedServer.h"
#include "host/mrvCmnBS.h"
#include "host/mrvCmnOS.h"
#include "mrv/platform/Sync.h"
#include "mrv/platform/Text.h"
#include "session/StatusRecorder.h"
#include "session/StreamingUpdateClient.h"
#include "support/TempFolder.h"
#include "transport/StreamingUpdateClientTestPeer.h"

namespace mrv::strupdate {
namespace {

using std::chrono::steady_clock;
using test::EngineDouble;
using test::eventually;
using test::RuntimeDouble;
using test::StatusRecorder;

// One unit is 100 ns, so a silence of 2.0 s is stored as the current time plus 20000000.
constexpr uint64_t kUnitsPerSecond = 10000000ull;
// How long a worker made slow lingers at the end of its run.
constexpr std::chrono::milliseconds kSlowRunEnd{500};

// The 32 bytes carry no terminator and may hold zeros, so the string is built with an explicit
// length. The failure text is shorter than 32 bytes and can't match an expected guid.
std::string guidOf(const std::u16string& id) {
  uint8_t guid[32];
  if (installationIdToGuid(id.c_str(), guid) != kResultOk) return "<failed>";
  return std::string(reinterpret_cast<char*>(guid), 32);
}

TEST(InstallationIdToGuid, BuildsThe32BytesFromTheId) {
  // Expected values are 32 bytes long, with the zero padding added by length because a literal
  // would end at its first zero. U+0141 comes out as 0x41, the low byte of the unit. In the last
  // case the first 36 units hold five dashes, which leaves 31 characters, and the brace becomes
  // byte 32.
  struct Case {
    std::u16string id;
    std::string guid;
  } cases[] = {
      {u"01234567-89ab-cdef-0123-456789abcdef", "0123456789abcdef0123456789abcdef"},
      {u"abcdefghij", std::string("abcdefghij") + std::string(22, '\0')},
      {u"abc", std::string("ab") + std::string(30, '\0')},
      {u"a-bc", std::string("a-bc") + std::string(28, '\0')},
      {u"-ab", std::string("ab") + std::string(30, '\0')},
      {u"\u0141x", std::string("\x41x", 2) + std::string(30, '\0')},
      // Cut at 36 units, then closed with a brace: five dashes leave room for it.
      {u"0123-4567-89ab-cdef-0123-456789abcdefXYZ", "0123456789abcdef0123456789abcde}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(guidOf(c.id), c.guid) << platform::utf16ToUtf8(c.id);
  }
}

// Each call has one bad argument and one good one, so a refusal can be traced to a single cause.
TEST(InstallationIdToGuid, RefusesMissingInput) {
  uint8_t guid[32];
  EXPECT_EQ(installationIdToGuid(u"", guid), kResultInvalidInput);
  EXPECT_EQ(installationIdToGuid(nullptr, guid), kResultInvalidInput);
  EXPECT_EQ(installationIdToGuid(u"abcd", nullptr), kResultInvalidInput);
}

// A server that accepts connections (the kernel completes them) and never answers: every exchange
// waits, as a long-poll does, so the session stays connected until the test acts.
class SilentListener {
 public:
#if defined(_WIN32)
  using Socket = SOCKET;
  // Winsock has to be started before ::socket can succeed. Each socket opened here must go through
  // closeSocket once, or the startup count stays unbalanced.
  static Socket openSocket() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);  // counted; undone in the destructor
    return ::socket(AF_INET, SOCK_STREAM, 0);
  }
  // The socket is closed first, because the last WSACleanup ends the use of Winsock for the
  // process.
  static void closeSocket(Socket socket) {
    ::closesocket(socket);
    WSACleanup();
  }
#else
  using Socket = int;
  // SOCK_CLOEXEC keeps the descriptor from being inherited by a program started with exec.
  static Socket openSocket() {
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }
  static void closeSocket(Socket socket) {
    ::close(socket);
  }
#endif

  // The port in the address is left at zero, so the system picks a free one and parallel test runs
  // don't collide. A failure is recorded with ADD_FAILURE, since fatal assertions can't be used in
  // a constructor.
  SilentListener() : socket_(openSocket()) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The order matters: bind assigns the port, listen opens it for connections, and getsockname
    // then overwrites the address with the port really chosen.
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(socket_, 16) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() {
    closeSocket(socket_);
  }
  uint16_t port() const {
    return port_;
  }

 private:
  Socket socket_;
  uint16_t port_ = 0;
};

// Gives each test its own listener, data folder and environment, and makes sessions that connect
// to them. Tests store a silence first, then call makeSession(), then start().
class SessionTest : public ::testing::Test {
 protected:
  // Done once, before a worker thread exists, because global initialisation of curl is not
  // thread-safe in every build.
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
  static void TearDownTestSuite() { curl_global_cleanup(); }

  void SetUp() override {
    // The port has to be in the environment before loadHostDefaults() runs.
    port = std::make_unique<test::ScopedEnv>("MRVSTRUPDATE_PORT", std::to_string(listener.port()));
    loadHostDefaults();
    EngineDouble::instance().reset();
    RuntimeDouble::instance().reset();
    StatusRecorder::instance().reset();
    test::writeFileBytes(folder.file("machine-id"), "0123456789abcdef0123456789abcdef\n");
  }
  void TearDown() override {
    // The session goes first, which ends its worker; a worker still running could make engine
    // calls after the double has been reset. The defaults are loaded again once the port variable
    // is dropped, so they don't keep the port of this test's listener.
    session.reset();
    EngineDouble::instance().reset();
    port.reset();
    loadHostDefaults();
  }

  // The session gets the address of wakeUpLock, so the fixture's lock must outlive it.
  std::unique_ptr<StreamingUpdateClient> makeSession(const char16_t* id = u"installation-1",
                                                     int32_t clientType = 0) {
    return std::make_unique<StreamingUpdateClient>("127.0.0.1", &StatusRecorder::callback,
                                                   clientType, id, &wakeUpLock);
  }

  // The folder is the one MARVO_DATA_PATH names, so a value written here is found by a session
  // made afterwards.
  std::u16string iniPath() const { return folder.widePath() + u"\\marvo5.ini"; }

  void storeWakeUp(const char16_t* value) {
    iniWritePrivateProfileString(u"Common", u"StrUpdateWakeUp", value, iniPath().c_str());
  }
  // Stores the end of the silence as 16 hex digits, high half first: 0x01db000012345678 becomes
  // "01db000012345678", and the 17th char holds the terminator. The ASSERT leaves only this
  // helper, not the test that called it.
  void storeSilenceFromNow(double seconds) {
    uint64_t now = 0;
    ASSERT_EQ(dep_timeGetSystemTime(&now), 0);
    const uint64_t until = now + static_cast<uint64_t>(seconds * kUnitsPerSecond);
    char text[17];
    std::snprintf(text, sizeof text, "%08x%08x", static_cast<uint32_t>(until >> 32),
                  static_cast<uint32_t>(until));
    storeWakeUp(platform::utf8ToUtf16(text).c_str());
  }
  // Builds a module the way a caller of start() would hand one over: created, loaded, initialised.
  // The tests expect start() to take it over, so the session closes it even when no worker runs.
  // EXPECT is used because ASSERT can't return from a function with a result.
  uint32_t openEngineHandle() {
    uint32_t handle = avldrCreateHandle(0);
    EXPECT_EQ(avldrLoadModule(handle, 32, 0), 0);
    EXPECT_EQ(avworkInitialize(0, 0, 0x40000, 0, 0, 0, 0, &handle), 0);
    return handle;
  }
  // A test that has already seen a value passes the recorder's earlier size as `from`, so an old
  // report can't satisfy the wait.
  bool waitForStatus(int32_t value, size_t from = 0, int timeoutMs = 5000) {
    return StatusRecorder::instance().waitFor(value, from, timeoutMs);
  }
  // Both conditions are needed: an ended run must have no worker and must also have given up its
  // engine module.
  bool waitUntilEnded() {
    return eventually([&] { return !session->workerRunning() && !session->engine().module(); },
                      5000);
  }

  // Declaration order counts: the environment entries use the folder, and the session, declared
  // last, would be destroyed before the lock it points to.
  SilentListener listener;
  std::unique_ptr<test::ScopedEnv> port;
  test::TempFolder folder;
  test::ScopedEnv data{"MARVO_DATA_PATH", folder.path()};
  test::ScopedEnv log{"MARVO_LOG_PATH", folder.path()};
  test::ScopedEnv machineId{"MARVO_MACHINE_ID_FILE", folder.file("machine-id")};
  platform::CriticalSection wakeUpLock;
  std::unique_ptr<StreamingUpdateClient> session;
};

TEST_F(SessionTest, HeaderCarriesIdentityAndClientTypeEvenForZero) {
  session = makeSession(u"01234567-89ab-cdef-0123-456789abcdef", 0);
  const StrUpyRequestHeader& header = session->requestHeader();
  EXPECT_EQ(header.guid(), "0123456789abcdef0123456789abcdef");
  // Zero is a valid client type, so presence is checked apart from the value; a field left out
  // would also read as 0.
  ASSERT_TRUE(header.has_client_type());
  EXPECT_EQ(header.client_type(), 0);
  ASSERT_TRUE(header.has_hardware_id());
  EXPECT_EQ(header.hardware_id().size(), 32u);
  EXPECT_EQ(header.round_time(), 300);
}

TEST_F(SessionTest, HeaderLacksWhatCannotBeKnown) {
  RuntimeDouble::instance().setHardwareIdFailure(2);
  session = makeSession(u"");
  EXPECT_FALSE(session->requestHeader().has_guid());
  EXPECT_FALSE(session->requestHeader().has_hardware_id());
  // The new session is built before the assignment destroys the old one, so two exist for a
  // moment; neither has been started.
  session = makeSession(nullptr);
  EXPECT_FALSE(session->requestHeader().has_guid());
}

TEST_F(SessionTest, StartOnASessionSilentForGoodClosesTheModuleAndRunsNothing) {
  // This stored text is read back as kSilentForGood. start() still answers kResultOk, but it
  // closes the module and reports no status at all.
  storeWakeUp(u"fffffffffffffffc");
  session = makeSession();
  ASSERT_EQ(session->silentUntil(), kSilentForGood);
  const uint32_t handle = openEngineHandle();
  EXPECT_EQ(session->start(handle), kResultOk);
  EXPECT_FALSE(session->workerRunning());
  EXPECT_EQ(EngineDouble::instance().closeCount(handle), 1u);
  EXPECT_EQ(StatusRecorder::instance().size(), 0u);
}

// Read as times, these three values would lie thousands of years ahead. start() must set them to 0
// and connect instead of waiting.
TEST_F(SessionTest, StartClearsTheResetMarkersAndRuns) {
  for (const char16_t* marker : {u"fffffffffffffffd", u"fffffffffffffffe", u"ffffffffffffffff"}) {
    storeWakeUp(marker);
    // A 1 left from the previous marker would satisfy the wait below at once.
    StatusRecorder::instance().reset();
    session = makeSession();
    EXPECT_EQ(session->start(0), kResultOk);
    EXPECT_EQ(session->silentUntil(), 0u);
    EXPECT_TRUE(waitForStatus(1)) << platform::utf16ToUtf8(marker);
    session.reset();
  }
}

TEST_F(SessionTest, StartWhileRunningStopsTheRunningWorkerFirst) {
  session = makeSession();
  ASSERT_EQ(session->start(0), kResultOk);
  ASSERT_TRUE(waitForStatus(1));
  const uint32_t first = session->engine().module();
  ASSERT_NE(first, 0u);
  // Reports from this index on belong to the restart: first the 0 of the run that ends, then the 1
  // of the new one, which is why the second wait begins one index later.
  const size_t before = StatusRecorder::instance().size();
  ASSERT_EQ(session->start(0), kResultOk);
  // The old run ended (its handles released, its module closed) before the new one began.
  EXPECT_EQ(EngineDouble::instance().closeCount(first), 1u);
  EXPECT_TRUE(waitForStatus(0, before));
  EXPECT_TRUE(waitForStatus(1, before + 1));
  EXPECT_TRUE(session->workerRunning());
  EXPECT_EQ(session->connectionStatus(), 1);
}

TEST_F(SessionTest, AnEndedRunHoldsNoEngineModule) {
  session = makeSession();
  const uint32_t handle = openEngineHandle();
  ASSERT_EQ(session->start(handle), kResultOk);
  ASSERT_TRUE(waitForStatus(1));
  EXPECT_EQ(session->engine().module(), handle);
  session->requestStop();
  // requestStop() can return while the worker is still ending, so the close count is read only
  // after this wait.
  ASSERT_TRUE(waitUntilEnded());
  EXPECT_EQ(EngineDouble::instance().closeCount(handle), 1u);
  EXPECT_EQ(session->connectionStatus(), 0);
}

TEST_F(SessionTest, AStoredSilenceIsWaitedOut) {
  storeSilenceFromNow(2.0);
  session = makeSession();
  // Taken before start(), so the measured time can't come out shorter than the real wait.
  const auto started = steady_clock::now();
  ASSERT_EQ(session->start(0), kResultOk);
  ASSERT_TRUE(waitForStatus(1, 0, 5000));
  const auto waited = steady_clock::now() - started;
  const std::vector<int32_t> values = StatusRecorder::instance().values();
  ASSERT_GE(values.size(), 2u);
  EXPECT_EQ(values[0], 0);  // no handles while silent
  EXPECT_EQ(values[1], 1);
  // Whole seconds of the remaining time: a bit under 2 s left waits 1 s.
  EXPECT_GE(waited, std::chrono::milliseconds(900));
}

TEST_F(SessionTest, ConnectNowCutsTheSilenceShortAndClearsIt) {
  storeSilenceFromNow(600);
  session = makeSession();
  ASSERT_EQ(session->start(0), kResultOk);
  // The 0 shows that the worker has begun its run and not yet connected.
  ASSERT_TRUE(waitForStatus(0));
  // A pulse reaches only a wait in progress, so repeat it until the worker took it.
  bool connected = false;
  // At most 200 rounds of 20 ms, about 4 s, far less than the stored 600 s.
  for (int i = 0; i < 200 && !connected; ++i) {
    session->connectNow();
    connected = waitForStatus(1, 0, 20);
  }
  EXPECT_TRUE(connected);
  EXPECT_EQ(session->silentUntil(), 0u);
}

TEST_F(SessionTest, AStopDuringTheSilenceEndsTheWorkerPromptlyWithoutHandles) {
  storeSilenceFromNow(600);
  session = makeSession();
  ASSERT_EQ(session->start(0), kResultOk);
  ASSERT_TRUE(waitForStatus(0));
  const auto stopped = steady_clock::now();
  session->requestStop();
  ASSERT_TRUE(waitUntilEnded());
  EXPECT_LT(steady_clock::now() - stopped, std::chrono::milliseconds(500));
  for (int32_t value : StatusRecorder::instance().values()) EXPECT_EQ(value, 0);
  // A stop leaves the silence in force, whereas connectNow() clears it.
  EXPECT_NE(session->silentUntil(), 0u);
}

TEST_F(SessionTest, ASilenceBeyondTheMillisecondRangeIsNotShortenedByWrapAround) {
  // 4294968 s is 704 ms past 2^32 ms: a wait cut to 32 bits would end within a second.
  storeSilenceFromNow(4294968.5);
  session = makeSession();
  ASSERT_EQ(session->start(0), kResultOk);
  ASSERT_TRUE(waitForStatus(0));
  // Passing means the wait runs its full 1500 ms, about twice the 704 ms that a wrapped wait would
  // last. The extra half second stored above makes up for the time spent before the worker
  // computes its wait.
  EXPECT_FALSE(waitForStatus(1, 0, 1500));
}

TEST_F(SessionTest, ConnectNowRestartsAnEndedWorkerWithAFreshModule) {
  session = makeSession();
  ASSERT_EQ(session->start(0), kResultOk);
  ASSERT_TRUE(waitForStatus(1));
  session->requestStop();
  ASSERT_TRUE(waitUntilEnded());
  // Both counts are taken after the first run has ended, so the new status and the one additional
  // module can only come from connectNow().
  const size_t created = EngineDouble::instance().callsOf("avldrCreateHandle").size();
  const size_t before = StatusRecorder::instance().size();
  session->connectNow();
  EXPECT_TRUE(waitForStatus(1, before));
  EXPECT_TRUE(session->workerRunning());
  EXPECT_EQ(EngineDouble::instance().callsOf("avldrCreateHandle").size(), created + 1);
}

// The end of a run made slow on purpose: the worker lingers after its loop has ended and before
// it closes its engine module, where a restart could take over the module being closed.
TEST_F(SessionTest, AConnectWhileTheWorkerEndsRestartsWithAnEngineThatStoresPulses) {
  constexpr auto kWait = std::chrono::seconds(5);
  constexpr size_t kPulses = 3;
  test::e2e::ServerOptions options;
  // Longer than kWait, so an idle request stays open until the test queues a frame.
  options.idleAnswerAfter = std::chrono::seconds(30);
  test::e2e::ScriptedServer server(options);
  ASSERT_TRUE(server.listening());
  test::ScopedEnv serverPort("MRVSTRUPDATE_PORT", std::to_string(server.port()));
  loadHostDefaults();
  session = makeSession();
  // Owned by the hook, which the session may still call after this test's locals are gone.
  auto armed = std::make_shared<std::atomic<bool>>(true);
  auto ending = std::make_shared<std::promise<void>>();
  std::future<void> ended = ending->get_future();
  StreamingUpdateClientTestPeer::setRunEndHook(*session, [armed, ending] {
    // Only the first run end is slowed. Later ones return here, which also keeps set_value from
    // being called twice, as that would throw.
    if (!armed->exchange(false)) return;
    // Signalled before the sleep, so the test can call connectNow() during the 500 ms in which the
    // old worker still lingers.
    ending->set_value();
    std::this_thread::sleep_for(kSlowRunEnd);
  });
  ASSERT_EQ(session->start(0), kResultOk);
  ASSERT_EQ(server.waitForRequests(1, kWait).size(), 1u);
  const uint32_t first = session->engine().module();
  ASSERT_NE(first, 0u);

  session->requestStop();
  ASSERT_EQ(ended.wait_for(kWait), std::future_status::ready);
  session->connectNow();

  // When connectNow() returns, the old module must already be closed, and exactly once.
  EXPECT_EQ(EngineDouble::instance().closeCount(first), 1u);
  const uint32_t second = session->engine().module();
  EXPECT_EQ(EngineDouble::instance().closeCount(second), 0u) << "the new run's module is open";
  // The stopped run's request still waits at the server; the new run's comes after it.
  for (size_t pulse = 0; pulse < kPulses; ++pulse) {
    // Request 1 is the stopped run's, so pulse 0 needs two requests, pulse 1 three and pulse 2
    // four.
    ASSERT_EQ(server.waitForRequests(pulse + 2, kWait).size(), pulse + 2);
    server.queueFrame(test::e2e::frames::update("pulse " + std::to_string(pulse)));
  }
  // The fifth request shows that the client has finished with the third pulse and asked again, so
  // the counts below are complete.
  ASSERT_EQ(server.waitForRequests(kPulses + 2, kWait).size(), kPulses + 2);
  EXPECT_EQ(session->engine().pulsesInserted(), kPulses);
  for (const test::EngineCall& call : EngineDouble::instance().callsOf("avscanInsertNewPulse")) {
    EXPECT_EQ(call.handle, second);
    EXPECT_EQ(call.result, 0);
  }
  // Ends the worker while the local server still exists; TearDown would come after the server's
  // destruction.
  session.reset();
}

TEST_F(SessionTest, ConnectNowWhileConnectedDoesNothing) {
  session = makeSession();
  ASSERT_EQ(session->start(0), kResultOk);
  ASSERT_TRUE(waitForStatus(1));
  const size_t before = StatusRecorder::instance().size();
  const size_t created = EngineDouble::instance().callsOf("avldrCreateHandle").size();
  session->connectNow();
  EXPECT_EQ(StatusRecorder::instance().size(), before);
  EXPECT_EQ(EngineDouble::instance().callsOf("avldrCreateHandle").size(), created);
}

TEST_F(SessionTest, DestroyingARunningSessionEndsItsWorker) {
  session = makeSession();
  const uint32_t handle = openEngineHandle();
  ASSERT_EQ(session->start(handle), kResultOk);
  ASSERT_TRUE(waitForStatus(1));
  const auto destroyed = steady_clock::now();
  // The listener never answers, so the destructor has to break off the pending exchange instead of
  // waiting for it.
  session.reset();
  EXPECT_LT(steady_clock::now() - destroyed, std::chrono::milliseconds(1000));
  EXPECT_EQ(EngineDouble::instance().closeCount(handle), 1u);
}

TEST_F(SessionTest, ASessionWithoutServerHostNeverStarts) {
  session = std::make_unique<StreamingUpdateClient>(nullptr, &StatusRecorder::callback, 0, u"id",
                                                    &wakeUpLock);
  const uint32_t handle = openEngineHandle();
  // The handle is closed even though start() fails, so the caller must not close it again.
  EXPECT_EQ(session->start(handle), kResultNotInitialized);
  EXPECT_EQ(EngineDouble::instance().closeCount(handle), 1u);
  EXPECT_FALSE(session->workerRunning());
}

}  // namespace
}  // namespace mrv::strupdate
