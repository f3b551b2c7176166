// The remote-control channel through the library's exports: mrvStrStartZRCChannel with the test
// module in the program folder, wake-up event 1 from the scripted server starting the module's
// server with the account from the settings, the module starting the signed service through
// the library's launcher, and mrvStrUpdateFinish unloading the module.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <thread>

#include "RemoteTestSupport.h"
#include "TestSigner.h"
#include "doubles/EngineDouble.h"
#include "e2e/harness/E2eTest.h"
#include "e2e/support/ResponseFrames.h"

namespace mrv::test::e2e {
namespace {

// The test module and the service leave lines in record files, and the tests read these to see
// which entry points ran, in what order and with which arguments.
class RemoteChannelE2e : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    // A failed ASSERT in the base SetUp only leaves that function, so this one has to stop by
    // itself.
    if (HasFatalFailure()) return;
    const std::string keyFile = dataFolder_.file("trusted-key.pem");
    // The library is pointed at the public key of signer_, so a service that signer_ signs is one
    // it accepts.
    writeFileBytes(keyFile, signer_.publicKeyPem());
    setVariable("MARVO_TRUSTED_KEY", keyFile);
    setVariable("MRV_ARGV_RECORD", serviceRecordFile());
    setVariable("MRV_ZRA_RECORD", dataFolder_.file("zra.record"));
    // Cleared for each test, so that values from the surrounding environment cannot steer the
    // module. A test sets the ones it needs afterwards.
    for (const char* zraSwitch : {"MRV_ZRA_INIT_RESULT", "MRV_ZRA_SET_SERVER_RESULT",
                                  "MRV_ZRA_CALL_NOTIFIER", "MRV_ZRA_LAUNCH"}) {
      setVariable(zraSwitch, std::nullopt);
    }
  }
  void TearDown() override {
    // The module host is process-wide and may outlive this library load: leave nothing loaded.
    if (library_ && library_->loaded()) library_->finish();
    E2eTest::TearDown();
  }

  void setVariable(const std::string& name, std::optional<std::string> value) {
    // Held in environment_ because a local ScopedEnv would end with this call.
    environment_.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
  }
  // Call this before the channel is started, which is when the module is looked for in the program
  // folder.
  void installModule(const std::string& variant) const {
    std::filesystem::copy_file(modulePath(variant, "mrvZra.dll"), programFolder_.file("mrvZra.dll"),
                               std::filesystem::copy_options::overwrite_existing);
  }
  void installSignedService() const {
    writeExecutable(programFolder_.file("mrvZraSr.exe"),
                    signer_.signedFile(readFileBytes(serviceBinary())));
  }
  void setAccount(const std::string& enable, const std::string& password) const {
    setSetting("marvocfg://marvo5/Common/EnableZRC", enable);
    setSetting("marvocfg://marvo5/Common/AccountUID", "acc-e2e");
    setSetting("marvocfg://marvo5/Common/ZRCPasswordEnabled", "1");
    setSetting("marvocfg://marvo5/Common/ZRCPassword", password);
  }
  // The library initialised and the channel started with the full test module.
  void startChannel() {
    installModule("zra-full");
    ASSERT_EQ(0, library_->initialize());
    ASSERT_EQ(0, library_->startRemoteControlChannel());
  }
  std::string serviceRecordFile() const { return dataFolder_.file("service.record"); }
  std::vector<std::string> zraRecord() const { return readLines(dataFolder_.file("zra.record")); }
  std::vector<std::string> startLines() const { return linesStartingWith(zraRecord(), "start "); }
  // Counts the engine handles created so far, which stand for the sessions.
  size_t sessionsCreated() const {
    return EngineDouble::instance().callsOf("avldrCreateHandle").size();
  }
  std::string initLine() const { return "init 1 0 " + logFolder_.path() + "\\zrcsrv.log"; }

  TestSigner signer_;
};

TEST_F(RemoteChannelE2e, WakeUpOneStartsTheModuleServerWhichStartsTheService) {
  installSignedService();
  setAccount("1", "pw e2e");
  setVariable("MRV_ZRA_LAUNCH", "--session \"a b\" ;touch x");
  ASSERT_NO_FATAL_FAILURE(startChannel());
  const std::vector<std::string> started = zraRecord();
  // Checked with ASSERT because the lines below index into the record. Its order matters: load,
  // init, server address, then registration.
  ASSERT_EQ(4u, started.size());
  EXPECT_EQ("load", started[0]);
  EXPECT_EQ(initLine(), started[1]);
  EXPECT_EQ(std::string("server ") + MRV_TEST_DEFAULT_ZRC_SERVER_URL, started[2]);
  // The registered address differs from run to run, so only the start of the line is compared.
  EXPECT_EQ(0u, started[3].rfind("register 0x", 0)) << started[3];
  EXPECT_EQ(1u, sessionsCreated());

  ASSERT_TRUE(awaitRequest(*server_, 0));
  ASSERT_TRUE(serveFrame(frames::wakeUp(1)));
  // Read right after the frame was served, so this relies on serveFrame() returning only once the
  // event has been handled.
  EXPECT_EQ(std::vector<std::string>{"start acc-e2e|pw e2e|1"}, startLines());
  EXPECT_EQ(std::vector<std::string>{"launch 0"}, linesStartingWith(zraRecord(), "launch "));
  // The service is a process of its own and writes its record in its own time, so the test has to
  // wait for it.
  const std::optional<ServiceRecord> run = waitForServiceRecord(serviceRecordFile());
  ASSERT_TRUE(run.has_value());
  // The quotes keep "a b" together as one argument. ";touch" and "x" arrive as plain text, which
  // shows that no shell interprets the line.
  EXPECT_EQ((std::vector<std::string>{"mrvZraSr.exe", "--session", "a b", ";touch", "x"}),
            run->argv);
  EXPECT_NE(std::string::npos, eventsLog().find("type=5 StrUpp WAKEUP event 1\n"));
}

TEST_F(RemoteChannelE2e, WakeUpOneWithTheFeatureDisabledStartsNothing) {
  setAccount("0", "pw e2e");
  ASSERT_NO_FATAL_FAILURE(startChannel());
  // The channel starts and asks the server for events even with the feature off; only the start of
  // the module's server is held back.
  ASSERT_TRUE(awaitRequest(*server_, 0));
  ASSERT_TRUE(serveFrame(frames::wakeUp(1)));
  EXPECT_TRUE(startLines().empty());
}

TEST_F(RemoteChannelE2e, SecondStartInitialisesAgainWithoutASecondSession) {
  ASSERT_NO_FATAL_FAILURE(startChannel());
  ASSERT_EQ(0, library_->startRemoteControlChannel());
  const std::vector<std::string> record = zraRecord();
  // The second start reuses the loaded module and the session, but runs init and the registration
  // again.
  EXPECT_EQ(1u, linesStartingWith(record, "load").size());
  EXPECT_EQ(2u, linesStartingWith(record, "init ").size());
  EXPECT_EQ(2u, linesStartingWith(record, "register ").size());
  EXPECT_EQ(1u, sessionsCreated());
}

TEST_F(RemoteChannelE2e, FinishUnloadsTheModuleSoWakeUpOneFindsNone) {
  setAccount("1", "pw e2e");
  ASSERT_NO_FATAL_FAILURE(startChannel());
  ASSERT_TRUE(awaitRequest(*server_, 0));
  EXPECT_EQ(11103, library_->finish());
  EXPECT_EQ("unload", zraRecord().back());
  // The request was already waiting when finish() ran, so the event reaches a session that
  // outlived the module.
  ASSERT_TRUE(serveFrame(frames::wakeUp(1)));
  EXPECT_TRUE(startLines().empty());
  EXPECT_TRUE(linesStartingWith(zraRecord(), "violation").empty());
}

// Host threads start the channel and finish while the remote-control session's worker handles
// a run of wake-up events 1: no entry point may be called after the module was released.
TEST_F(RemoteChannelE2e, StartsAndFinishesRaceAWorkerHandlingWakeUpOne) {
  setAccount("1", "pw e2e");
  setVariable("MRV_ZRA_CALL_NOTIFIER", "1");
  ASSERT_NO_FATAL_FAILURE(startChannel());
  ASSERT_TRUE(awaitRequest(*server_, 0));
  constexpr size_t kWakeUps = 100;
  constexpr int kRounds = 50;
  // Queued before the threads start, so that the worker has events to handle while they run.
  for (size_t i = 0; i < kWakeUps; ++i) server_->queueFrame(frames::wakeUp(1));
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([this] {
      // The result is not checked, since a finish() may come in between at any point.
      for (int round = 0; round < kRounds; ++round) library_->startRemoteControlChannel();
    });
  }
  threads.emplace_back([this] {
    for (int round = 0; round < kRounds; ++round) library_->finish();
  });
  for (std::thread& thread : threads) thread.join();
  // Each frame answers one request and the next request follows it. With 100 frames, request 101
  // shows that the last event is done.
  EXPECT_EQ(kWakeUps + 1, server_->waitForRequests(kWakeUps + 1, 20000ms).size());
  // The last call in the race may have been a start, which leaves the module loaded. This finish()
  // makes the load and unload counts match.
  library_->finish();
  const std::vector<std::string> record = zraRecord();
  EXPECT_TRUE(linesStartingWith(record, "violation").empty());
  EXPECT_EQ(linesStartingWith(record, "load").size(), linesStartingWith(record, "unload").size());
  // The 100 starts from the two threads add no session to the one made before them.
  EXPECT_EQ(1u, sessionsCreated());
}

// A module that misbehaves leaves the channel unstarted and the library running.
struct BadModuleCase {
  const char* name;
  const char* variant;  // null: no module installed
  // null: MRV_ZRA_INIT_RESULT stays cleared
  const char* initResult;
};

// GoogleTest finds this by its name and argument type; without it a failing case would be shown as
// raw bytes.
void PrintTo(const BadModuleCase& c, std::ostream* out) {
  *out << c.name;
}

class RemoteChannelBadModule : public RemoteChannelE2e,
                               public ::testing::WithParamInterface<BadModuleCase> {};

TEST_P(RemoteChannelBadModule, LeavesTheChannelUnstartedAndTheLibraryRunning) {
  const BadModuleCase& c = GetParam();
  if (c.variant) installModule(c.variant);
  if (c.initResult) setVariable("MRV_ZRA_INIT_RESULT", c.initResult);
  ASSERT_EQ(0, library_->initialize());
  // The start returns 0 even for a bad module, so the failure shows only in the missing session
  // and registration below.
  EXPECT_EQ(0, library_->startRemoteControlChannel());
  EXPECT_EQ(0u, sessionsCreated());
  EXPECT_TRUE(linesStartingWith(zraRecord(), "register ").empty());
  ASSERT_EQ(0, library_->update(kInstallationId, 0, 0, nullptr, 0));
  // No channel session exists, so request 0 can only come from the update, which shows that the
  // rest of the library still works.
  EXPECT_TRUE(awaitRequest(*server_, 0));
}

// The rows stop the start at different points: no file, a module variant that is not accepted, and
// an init that returns 3. The names become part of the test names, which allow only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteChannelBadModule,
    ::testing::Values(BadModuleCase{"noModule", nullptr, nullptr},
                      BadModuleCase{"withoutSetServer", "zra-no-set-server", nullptr},
                      BadModuleCase{"withoutAbort", "zra-no-abort", nullptr},
                      BadModuleCase{"failingInit", "zra-full", "3"}),
    [](const ::testing::TestParamInfo<BadModuleCase>& info) { return info.param.name; });

}  // namespace
}  // namespace mrv::test::e2e
