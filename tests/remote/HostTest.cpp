// The remote-assistance module host against the test module "mrvZra.dll" and its variants:
// load, the order and arguments of the entry-point calls, release, and the settings behind
// ZRADllStartZRCServerW.
#include <gtest/gtest.h>
#include <inttypes.h>
#include <stdio.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>

#include "LoadedModule.h"
#include "RemoteTestEnvironment.h"
#include "RemoteTestPlatform.h"
#include "RemoteTestSupport.h"
#include "doubles/FaultInjectionEnv.h"
#include "remote/RemoteAssistanceHost.h"
#include "remote/RemoteAssistanceLauncher.h"

namespace mrv::strupdate {
namespace {

using test::EnvCall;

// Returned to the module, which writes it to its record. The line "launch 4321" therefore shows
// that the launcher's result travelled all the way back.
constexpr int32_t kRecordingLauncherResult = 4321;

// The module may call the launcher from a thread of its own, so the list is locked on both sides.
std::mutex launchesMutex;
std::vector<std::u16string> launches;

extern "C" int32_t recordingLauncher(const char16_t* arguments) {
  std::lock_guard<std::mutex> lock(launchesMutex);
  // Null becomes a visible text, which keeps it apart from an empty argument string.
  launches.push_back(arguments ? arguments : u"(null)");
  return kRecordingLauncherResult;
}

std::vector<std::u16string> recordedLaunches() {
  std::lock_guard<std::mutex> lock(launchesMutex);
  return launches;
}

// Builds the line the module records when a launcher is registered. It holds the function's
// address, so comparing it tells which launcher was handed over, not merely that there was one.
std::string registerLine(ZraServiceLauncher launcher) {
  char line[64];
  snprintf(line, sizeof line, "register 0x%" PRIxPTR, reinterpret_cast<uintptr_t>(launcher));
  return line;
}

// Each test gets its own environment, fault-injecting Env and host. The checks compare what the
// module recorded about its calls with what env_ counted, so they see both sides of the host.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    useModule("zra-full");
    // The list is global and outlives a fixture, so entries of an earlier test must go.
    std::lock_guard<std::mutex> lock(launchesMutex);
    launches.clear();
  }

  void useModule(const std::string& variant) {
    environment_.set("MARVO_PROGRAM_PATH", test::moduleFolder(variant));
  }
  void enableAccount(const std::string& account) {
    test::setSetting("marvocfg://marvo5/Common/EnableZRC", "1");
    test::setSetting("marvocfg://marvo5/Common/AccountUID", account);
  }
  std::vector<std::string> record() const { return environment_.zraRecord(); }
  std::vector<std::string> startLines() const {
    return test::linesStartingWith(record(), "start ");
  }
  // The log path is joined with a backslash on every platform, because that is how the host passes
  // it.
  std::string initLine() const { return "init 1 0 " + environment_.logFolder() + "\\zrcsrv.log"; }
  std::string defaultServerLine() const {
    return std::string("server ") + MRV_TEST_DEFAULT_ZRC_SERVER_URL;
  }
  // The complete record of a first successful start. Tests compare it as a whole, so a missing,
  // extra or reordered call fails them.
  std::vector<std::string> startedRecord() const {
    return {"load", initLine(), defaultServerLine(), registerLine(recordingLauncher)};
  }

  test::RemoteTestEnvironment environment_;
  test::FaultInjectionEnv env_{platform::Env::defaultEnv()};
  // Declared last and so destroyed first: the host holds a pointer to env_, which has to outlive
  // it.
  RemoteAssistanceHost host_{&env_, recordingLauncher};
};

TEST_F(HostTest, StartLoadsInitialisesSetsTheServerAndRegistersTheLauncher) {
  EXPECT_TRUE(host_.start());
  EXPECT_EQ(startedRecord(), record());
  EXPECT_EQ(1u, env_.calls(EnvCall::kLoadModule));
}

TEST_F(HostTest, ServerUrlComesFromTheSettings) {
  test::setSetting("store1/servers/ZRCServerURL", "https://pair.test/zrc?x=1");
  EXPECT_TRUE(host_.start());
  EXPECT_EQ(std::vector<std::string>{"server https://pair.test/zrc?x=1"},
            test::linesStartingWith(record(), "server "));
}

// A repeated start runs the three set-up calls again on the module already held. The record grows
// by three lines, with no second "load".
TEST_F(HostTest, SecondStartInitialisesAgainWithoutLoadingAgain) {
  ASSERT_TRUE(host_.start());
  EXPECT_TRUE(host_.start());
  std::vector<std::string> expected = startedRecord();
  expected.insert(expected.end(),
                  {initLine(), defaultServerLine(), registerLine(recordingLauncher)});
  EXPECT_EQ(expected, record());
  EXPECT_EQ(1u, env_.calls(EnvCall::kLoadModule));
  // One reference was taken, so one release unloads it.
  host_.unload();
  EXPECT_EQ("unload", record().back());
}

// A start that fails: the module's calls ("{init}" and "{server}" stand for the lines of the
// ZRADllInitW and ZRADllSetZRCServerW calls) and whether it was released.
struct StartFailureCase {
  const char* name;
  const char* variant;
  // Name of the environment variable that makes one entry point return a failure.
  const char* resultSwitch;  // null: none
  // Empty when the module never got loaded.
  std::vector<std::string> record;
  uint64_t releases;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of the type.
// Without it a failure message would show the raw bytes of the case.
void PrintTo(const StartFailureCase& c, std::ostream* out) {
  *out << c.name;
}

class StartFailureTest : public HostTest, public ::testing::WithParamInterface<StartFailureCase> {};

// Failure alone does not decide the release. A module without its abort entry point or with a
// failing init is freed within start(), while one that only lacks or fails the server call stays
// loaded for later use.
TEST_P(StartFailureTest, ReportsFailureAndReleasesOnlyAModuleThatCannotServe) {
  const StartFailureCase& c = GetParam();
  useModule(c.variant);
  if (c.resultSwitch) environment_.set(c.resultSwitch, "5");
  EXPECT_FALSE(host_.start());
  std::vector<std::string> expected;
  // The placeholders are resolved here because the init line contains the log folder of this
  // test's environment, which the case table cannot know.
  for (const std::string& line : c.record) {
    expected.push_back(line == "{init}"     ? initLine()
                       : line == "{server}" ? defaultServerLine()
                                            : line);
  }
  EXPECT_EQ(expected, record());
  EXPECT_EQ(c.releases, env_.calls(EnvCall::kFreeModule));
  // The launcher is registered last, so none of these failures may get that far.
  EXPECT_TRUE(test::linesStartingWith(record(), "register ").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartFailureTest,
    ::testing::Values(
        StartFailureCase{"withoutSetServer", "zra-no-set-server", nullptr, {"load", "{init}"}, 0},
        StartFailureCase{"withoutAbort", "zra-no-abort", nullptr, {"load", "unload"}, 1},
        StartFailureCase{"missingModule", "no-such-variant", nullptr, {}, 0},
        StartFailureCase{
            "failingInit", "zra-full", "MRV_ZRA_INIT_RESULT", {"load", "{init}", "unload"}, 1},
        StartFailureCase{"failingSetServer",
                         "zra-full",
                         "MRV_ZRA_SET_SERVER_RESULT",
                         {"load", "{init}", "{server}"},
                         0}),
    [](const ::testing::TestParamInfo<StartFailureCase>& info) { return info.param.name; });

// An empty folder has to stop the start before any load is tried, hence the count of 0 rather than
// a failed load.
TEST_F(HostTest, NoProgramFolderStartsNothing) {
  if (test::noEmptyVariableReason()) GTEST_SKIP() << test::noEmptyVariableReason();
  environment_.set("MARVO_PROGRAM_PATH", "");
  EXPECT_FALSE(host_.start());
  EXPECT_EQ(0u, env_.calls(EnvCall::kLoadModule));
}

TEST_F(HostTest, FailedLoadLeavesTheHostUsable) {
  // Only the next load fails. The second start reaches the real one and must not be hindered by
  // anything the first left behind.
  env_.failNext(EnvCall::kLoadModule, platform::kPlatformModuleNotFound);
  EXPECT_FALSE(host_.start());
  EXPECT_TRUE(record().empty());
  EXPECT_TRUE(host_.start());
  EXPECT_EQ(startedRecord(), record());
}

// A module planted in a program folder that others may write never runs: the same module loads
// once the folder is closed to them.
TEST_F(HostTest, ModuleInAFolderOthersCanWriteIsNotLoaded) {
  const std::string folder = environment_.programFolder();
  ASSERT_TRUE(std::filesystem::copy_file(test::modulePath("zra-full", "mrvZra.dll"),
                                         folder + "/mrvZra.dll"));
  environment_.set("MARVO_PROGRAM_PATH", folder);
  ASSERT_TRUE(test::letOthersWriteFolder(folder, true));
  EXPECT_FALSE(host_.start());
  EXPECT_TRUE(record().empty());
  // Nothing but the folder's permission changes between the two starts, so that alone explains the
  // refusal and the later success.
  ASSERT_TRUE(test::letOthersWriteFolder(folder, false));
  EXPECT_TRUE(host_.start());
  EXPECT_EQ(startedRecord(), record());
}

// The host keeps the module although start() returned false. The second start repeats init and
// server on the same module and then registers the launcher, with one load in total.
TEST_F(HostTest, FailedSetServerKeepsTheModuleForTheNextStart) {
  environment_.set("MRV_ZRA_SET_SERVER_RESULT", "1");
  EXPECT_FALSE(host_.start());
  EXPECT_EQ((std::vector<std::string>{"load", initLine(), defaultServerLine()}), record());
  environment_.set("MRV_ZRA_SET_SERVER_RESULT", "0");
  EXPECT_TRUE(host_.start());
  EXPECT_EQ(1u, env_.calls(EnvCall::kLoadModule));
  EXPECT_EQ(registerLine(recordingLauncher), record().back());
}

// unload() is allowed before any start and must not try to free a module that is not there.
TEST_F(HostTest, UnloadWithoutAModuleDoesNothing) {
  host_.unload();
  EXPECT_EQ(0u, env_.calls(EnvCall::kFreeModule));
  EXPECT_TRUE(record().empty());
}

// The account is enabled so that the refresh after the unload would have something to do. An entry
// point still remembered would be called and add a "start" line after "unload".
TEST_F(HostTest, UnloadReleasesWithoutShutdownAndForgetsTheEntryPoints) {
  enableAccount("acc-1");
  ASSERT_TRUE(host_.start());
  host_.unload();
  host_.refreshSettings();
  std::vector<std::string> expected = startedRecord();
  expected.push_back("unload");
  EXPECT_EQ(expected, record());
}

// A refresh only passes settings to a module that is already loaded. It never loads one itself,
// even with the feature enabled and an account set.
TEST_F(HostTest, RefreshWithoutAModuleDoesNothing) {
  enableAccount("acc-1");
  host_.refreshSettings();
  EXPECT_TRUE(record().empty());
  EXPECT_EQ(0u, env_.calls(EnvCall::kLoadModule));
}

// Settings (nullopt: not set) and the ZRADllStartZRCServerW call they lead to (nullopt: none).
struct RefreshCase {
  const char* name;
  std::optional<std::string> enableZrc;
  std::optional<std::string> accountUid;
  std::optional<std::string> passwordEnabled;
  std::optional<std::string> password;
  // Account and password joined by "|". The test adds "start " in front and "|1" behind, so
  // "acc-1|secret" stands for the line "start acc-1|secret|1".
  std::optional<std::string> started;
};

void PrintTo(const RefreshCase& c, std::ostream* out) {
  *out << c.name;
}

class RefreshTest : public HostTest, public ::testing::WithParamInterface<RefreshCase> {};

// Leaves the setting absent for nullopt. That is a different case from an empty value, and the
// table holds both for the account.
void setIfGiven(const char* name, const std::optional<std::string>& value) {
  if (value) test::setSetting(std::string("marvocfg://marvo5/Common/") + name, *value);
}

TEST_P(RefreshTest, StartsTheServerWithTheAccountFromTheSettings) {
  const RefreshCase& c = GetParam();
  setIfGiven("EnableZRC", c.enableZrc);
  setIfGiven("AccountUID", c.accountUid);
  setIfGiven("ZRCPasswordEnabled", c.passwordEnabled);
  setIfGiven("ZRCPassword", c.password);
  ASSERT_TRUE(host_.start());
  host_.refreshSettings();
  // An empty list demands that no server was started at all, so the cases without a call are
  // checked as strictly as the others.
  std::vector<std::string> expected;
  if (c.started) expected.push_back("start " + *c.started + "|1");
  EXPECT_EQ(expected, startLines());
}

// Both are longer than what the host hands on: of 50 characters 39 arrive, and of 250 characters
// 199.
const std::string kLongAccount(50, 'a');
const std::string kLongPassword(250, 'p');

// A switch counts as on when its number is not zero, so "7" and "-1" enable and "yes" does not.
// Without the feature or an account there is no call. With the password switched off the call
// still happens, but carries an empty password.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefreshTest,
    ::testing::Values(
        RefreshCase{"withPassword", "1", "acc-1", "1", "secret", "acc-1|secret"},
        RefreshCase{"passwordDisabled", "1", "acc-1", "0", "secret", "acc-1|"},
        RefreshCase{"passwordEnabledUnset", "1", "acc-1", std::nullopt, "secret", "acc-1|"},
        RefreshCase{"passwordEnabledNotANumber", "1", "acc-1", "yes", "secret", "acc-1|"},
        RefreshCase{"enabledAnyNonZero", "7", "acc-1", "-1", "secret", "acc-1|secret"},
        RefreshCase{"featureDisabled", "0", "acc-1", "1", "secret", std::nullopt},
        RefreshCase{"featureUnset", std::nullopt, "acc-1", "1", "secret", std::nullopt},
        RefreshCase{"emptyAccount", "1", "", "1", "secret", std::nullopt},
        RefreshCase{"accountUnset", "1", std::nullopt, "1", "secret", std::nullopt},
        RefreshCase{"longTextsAreCut", "1", kLongAccount, "1", kLongPassword,
                    kLongAccount.substr(0, 39) + "|" + kLongPassword.substr(0, 199)}),
    [](const ::testing::TestParamInfo<RefreshCase>& info) { return info.param.name; });

TEST_F(HostTest, PasswordOfAnEarlierRefreshIsNotHandedOnAgain) {
  enableAccount("acc-1");
  test::setSetting("marvocfg://marvo5/Common/ZRCPasswordEnabled", "1");
  test::setSetting("marvocfg://marvo5/Common/ZRCPassword", "secret");
  ASSERT_TRUE(host_.start());
  host_.refreshSettings();
  // The password setting itself stays in place and only its switch changes. The second call must
  // carry an empty password, so neither the stored value nor one left from the first refresh may
  // slip through.
  test::setSetting("marvocfg://marvo5/Common/ZRCPasswordEnabled", "0");
  host_.refreshSettings();
  EXPECT_EQ((std::vector<std::string>{"start acc-1|secret|1", "start acc-1||1"}), startLines());
}

// start() returning false does not mean that there is no module. This one lacks the server entry
// point, stays loaded, and a refresh can still start its server.
TEST_F(HostTest, ModuleWithoutSetServerIsStillStartedOnRefresh) {
  useModule("zra-no-set-server");
  enableAccount("acc-1");
  ASSERT_FALSE(host_.start());
  host_.refreshSettings();
  EXPECT_EQ(std::vector<std::string>{"start acc-1||1"}, startLines());
}

// The module calls the notifier on the refreshing thread and on one of its own while
// ZRADllStartZRCServerW runs: neither may need the host's lock.
TEST_F(HostTest, ModuleCallsTheNotifierFromItsThreadsDuringTheStart) {
  {
    // Stays loaded during the start and the refresh so that the notifier can reach it, and is
    // released at the end of the block, before the records are read.
    const test::LoadedModule userInterface(test::modulePath("mvui-full", "Mvui4h.dll"));
    ASSERT_EQ(platform::kPlatformOk, userInterface.result());
    environment_.set("MRV_ZRA_CALL_NOTIFIER", "1");
    enableAccount("acc-1");
    ASSERT_TRUE(host_.start());
    host_.refreshSettings();
  }
  // GetTextPair false, both emptied; GetNumber false, -1; GetValue -1; GetText false, emptied.
  EXPECT_EQ(std::vector<std::string>{"answers 0 0 0 0 -1 -1 0 0"},
            test::linesStartingWith(record(), "answers "));
  // The pair appears twice, once for each of the two threads that call the notifier.
  EXPECT_EQ(
      (std::vector<std::string>{"started -1 1 -1", "stopped -1", "started -1 1 -1", "stopped -1"}),
      environment_.mvuiRecord());
}

TEST_F(HostTest, ModuleCallsTheLauncherFromItsThreadDuringTheStart) {
  environment_.set("MRV_ZRA_LAUNCH", "--connect 42");
  enableAccount("acc-1");
  ASSERT_TRUE(host_.start());
  host_.refreshSettings();
  // The module's record proves the way back (the result 4321), the launcher's own list the way
  // there (the unchanged arguments).
  EXPECT_EQ(std::vector<std::string>{"launch " + std::to_string(kRecordingLauncherResult)},
            test::linesStartingWith(record(), "launch "));
  EXPECT_EQ(std::vector<std::u16string>{u"--connect 42"}, recordedLaunches());
}

// These functions work on a host shared by the process, not on host_, so the registered address is
// that of the real service launcher. The test has to unload the module itself, since the fixture's
// end does not touch that host. The refresh after the unload must add no line.
TEST_F(HostTest, ProcessWideOperationsUseTheServiceLauncher) {
  enableAccount("acc-1");
  ASSERT_TRUE(startRemoteAssistance());
  refreshRemoteControlSettings();
  unloadRemoteAssistance();
  refreshRemoteControlSettings();
  EXPECT_EQ((std::vector<std::string>{"load", initLine(), defaultServerLine(),
                                      registerLine(launchRemoteAssistanceService), "start acc-1||1",
                                      "unload"}),
            record());
}

}  // namespace
}  // namespace mrv::strupdate
