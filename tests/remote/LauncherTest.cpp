// The service launcher: the command line, the signature check of the very file that runs, the
// arguments as the service receives them (split by the Windows rules, never by a shell), and
// every result of its table.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "FileVerifyInterposer.h"
#include "LeakyDescriptor.h"
#include "RemoteTestEnvironment.h"
#include "RemoteTestPlatform.h"
#include "RemoteTestSupport.h"
#include "TestSigner.h"
#include "api/ResultCodes.h"
#include "doubles/FaultInjectionEnv.h"
#include "mrv/platform/Env.h"
#include "mrv/platform/Text.h"
#include "remote/RemoteAssistanceLauncher.h"
#include "support/TempFolder.h"

namespace mrv::strupdate {
namespace {

using test::EnvCall;
using test::FileVerifyInterposer;
using test::ServiceRecord;

// Also the first argument the service sees: the launcher passes the bare name, not the path.
constexpr char kServiceName[] = "mrvZraSr.exe";
// What signing adds to a file: a signature and its magic.
constexpr size_t kTrailerBytes = 64 + 8;

struct CommandLineCase {
  const char* name;
  const char16_t* arguments;
  std::u16string expected;
  size_t units;  // with the terminator
};

void PrintTo(const CommandLineCase& c, std::ostream* out) {
  *out << c.name;
}

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, IsTheServiceNameAndTheArguments) {
  const std::u16string line = RemoteAssistanceLauncher::commandLine(GetParam().arguments);
  EXPECT_EQ(GetParam().expected, line);
  EXPECT_EQ(GetParam().units, line.size() + 1);
}

// Null and empty differ. The name has 12 characters, so null gives 12 + 1 = 13 units with the
// terminator. An empty string still gets the separating space, 12 + 1 + 1 = 14, and "abcde" gives
// 12 + 1 + 5 + 1 = 19.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(CommandLineCase{"none", nullptr, u"mrvZraSr.exe", 13},
                      CommandLineCase{"fiveCharacters", u"abcde", u"mrvZraSr.exe abcde", 19},
                      CommandLineCase{"empty", u"", u"mrvZraSr.exe ", 14}),
    [](const ::testing::TestParamInfo<CommandLineCase>& info) { return info.param.name; });

// An Env whose startProcess throws, as a platform failure the launcher did not foresee.
template <typename Exception>
class ThrowingEnv : public test::FaultInjectionEnv {
 public:
  ThrowingEnv() : FaultInjectionEnv(platform::Env::defaultEnv()) {}
  // Only the start is replaced. Opening and closing still run through the base class, so their
  // counts can be compared after the exception.
  int32_t startProcess(int, const std::u16string&, int32_t*) override { throw Exception(); }
};

// ThrowingEnv creates its exception without arguments, and std::runtime_error has no default
// constructor.
struct RuntimeFailure : std::runtime_error {
  RuntimeFailure() : std::runtime_error("platform failure") {}
};

// Each test has a fresh key pair whose public half is made the trusted key, and a program folder
// without a service. The test itself decides which file to install there, so the signature, the
// content and the file's presence can each be varied alone.
class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The interposer is shared by the whole process, so a forced result or a record of an earlier
    // test would otherwise count here.
    FileVerifyInterposer::instance().reset();
    const std::string keyFile = environment_.root() + "/trusted-key.pem";
    test::writeFileBytes(keyFile, signer_.publicKeyPem());
    environment_.set("MARVO_TRUSTED_KEY", keyFile);
    servicePath_ = environment_.programFolder() + "/" + kServiceName;
    serviceBytes_ = test::readFileBytes(test::serviceBinary());
    ASSERT_FALSE(serviceBytes_.empty());
  }
  void TearDown() override {
    // Hooks capture locals of the test body by reference, and those are gone by now. The hook has
    // to be dropped before anything else can trigger it.
    FileVerifyInterposer::instance().reset();
    EXPECT_TRUE(
        test::waitUntilProgramsEnded(environment_.programFolder(), std::chrono::seconds(10)))
        << "a service still runs";
  }

  // Writes the bytes as they are, so a test can install unsigned or damaged files too.
  void installService(const std::string& bytes) { test::writeExecutable(servicePath_, bytes); }
  void installSignedService() { installService(signer_.signedFile(serviceBytes_)); }
  int32_t launch(const char16_t* arguments) {
    return RemoteAssistanceLauncher(&env_).launch(arguments);
  }
  // The service is a separate process that may still be running when launch() returns, so its
  // record has to be waited for. If none appears the test is marked as failed and an empty record
  // is returned, which lets the caller's comparisons fail normally instead of reading an empty
  // optional.
  ServiceRecord serviceRun() {
    const std::optional<ServiceRecord> run =
        test::waitForServiceRecord(environment_.serviceRecordFile());
    EXPECT_TRUE(run.has_value()) << "the service did not record its run";
    return run.value_or(ServiceRecord());
  }
  // Checks both ends: no start was requested from env_, and no service left a record.
  void expectNothingStarted() {
    EXPECT_EQ(0u, env_.calls(EnvCall::kStartProcess));
    EXPECT_FALSE(std::filesystem::exists(environment_.serviceRecordFile()));
  }
  // Every executable opened has to be closed again, on success as well as on failure.
  void expectDescriptorsGivenBack() {
    EXPECT_EQ(env_.calls(EnvCall::kOpenExecutable), env_.calls(EnvCall::kCloseExecutable));
  }

  test::RemoteTestEnvironment environment_;
  test::TestSigner signer_;
  test::FaultInjectionEnv env_{platform::Env::defaultEnv()};
  std::string servicePath_;
  std::string serviceBytes_;
};

// Arguments with "{marker}" replaced by a file that a shell running them would create.
struct ArgumentsCase {
  const char* name;
  std::string arguments;  // UTF-8
  // Without the service name, which the test puts in front.
  std::vector<std::string> argv;
};

void PrintTo(const ArgumentsCase& c, std::ostream* out) {
  *out << c.name;
}

class LaunchArgumentsTest : public LauncherTest,
                            public ::testing::WithParamInterface<ArgumentsCase> {};

// Searches from the beginning after each replacement, so the marker itself must not contain
// "{marker}" or the loop would not end. The 8 is the length of that placeholder.
std::string withMarker(std::string text, const std::string& marker) {
  for (size_t at; (at = text.find("{marker}")) != std::string::npos;) {
    text.replace(at, 8, marker);
  }
  return text;
}

TEST_P(LaunchArgumentsTest, ArriveAsTheServiceArgumentsWithoutAShell) {
  const ArgumentsCase& c = GetParam();
  const std::string marker = environment_.root() + "/shell-ran";
  installSignedService();
  // One the service would inherit, were the launcher to let it.
  const test::TempFolder probeFolder;
  // Opened before the launch and held until the end of the test, so it is open at the moment the
  // service is started.
  const test::LeakyDescriptor leaky(probeFolder);
  ASSERT_TRUE(leaky.valid());
  const std::u16string arguments = platform::utf8ToUtf16(withMarker(c.arguments, marker));
  ASSERT_EQ(kResultOk, launch(arguments.c_str()));
  const ServiceRecord run = serviceRun();
  std::vector<std::string> expected{kServiceName};
  // The marker is filled in on the expected side too, because the path has to arrive as plain text
  // inside the arguments.
  for (const std::string& argument : c.argv) expected.push_back(withMarker(argument, marker));
  EXPECT_EQ(expected, run.argv);
  EXPECT_EQ("", run.inheritedDescriptors);
  // Checked after the service's record has arrived, when a shell in between would already have run
  // its commands.
  EXPECT_FALSE(std::filesystem::exists(marker));
  expectDescriptorsGivenBack();
}

// Outside and inside quotes, a backslash before a quote yields a literal quote: a\"b arrives as
// a"b. Several spaces separate like one. Shell characters are ordinary text, and a leading
// "/bin/sh" is just the first argument, as the program is always the service.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchArgumentsTest,
    ::testing::Values(
        ArgumentsCase{"fiveCharacters", "abcde", {"abcde"}},
        ArgumentsCase{
            "quotedSpaces", "--pair \"two words\"  plain", {"--pair", "two words", "plain"}},
        ArgumentsCase{"escapedQuote", "a\\\"b \"c\\\"d\"", {"a\"b", "c\"d"}},
        ArgumentsCase{"shellMetacharacters",
                      ";touch {marker} && $(touch {marker}) `touch {marker}` | > < * ~ $HOME",
                      {";touch", "{marker}", "&&", "$(touch", "{marker})", "`touch", "{marker}`",
                       "|", ">", "<", "*", "~", "$HOME"}},
        ArgumentsCase{
            "anotherProgram", "/bin/sh -c \"touch {marker}\"", {"/bin/sh", "-c", "touch {marker}"}},
        ArgumentsCase{"nonAscii", "caf\xc3\xa9 \xe2\x82\xac", {"caf\xc3\xa9", "\xe2\x82\xac"}}),
    [](const ::testing::TestParamInfo<ArgumentsCase>& info) { return info.param.name; });

TEST_F(LauncherTest, NoArgumentsStartTheServiceAlone) {
  installSignedService();
  ASSERT_EQ(kResultOk, launch(nullptr));
  EXPECT_EQ(std::vector<std::string>{kServiceName}, serviceRun().argv);
}

TEST_F(LauncherTest, VerifiesTheOpenFileWithTheProductFlags) {
  installSignedService();
  ASSERT_EQ(kResultOk, launch(u"abcde"));
  const std::vector<test::FileVerifyCall> calls = FileVerifyInterposer::instance().calls();
  ASSERT_EQ(1u, calls.size());
  // The recorded path need not equal servicePath_ as text. What counts is that it leads to the
  // file the launcher holds open.
  EXPECT_TRUE(test::reachesTheHeldService(calls[0].path, servicePath_)) << calls[0].path;
  EXPECT_EQ(0u, calls[0].reserved1);
  EXPECT_EQ(18u, calls[0].flags);
  EXPECT_EQ(0u, calls[0].reserved2);
  EXPECT_EQ(0u, calls[0].reserved3);
  // Called for its own check that the service really ran.
  serviceRun();
}

struct BadServiceCase {
  const char* name;
  bool signedByTrustedKey;
  bool tampered;
};

void PrintTo(const BadServiceCase& c, std::ostream* out) {
  *out << c.name;
}

class BadSignatureTest : public LauncherTest,
                         public ::testing::WithParamInterface<BadServiceCase> {};

// Two ways to fail the check: an intact file signed with a key that is not trusted, and a file
// signed with the right key whose content changed afterwards. Both have to end before any start,
// with the opened file closed.
TEST_P(BadSignatureTest, StartsNothingAndReports87) {
  const BadServiceCase& c = GetParam();
  test::TestSigner otherKey;
  std::string bytes =
      c.signedByTrustedKey ? signer_.signedFile(serviceBytes_) : otherKey.signedFile(serviceBytes_);
  // Flips one bit in the middle of the file. That is within the program's content, not in the 72
  // bytes of signature and magic, as long as the service is larger than those.
  if (c.tampered) bytes[bytes.size() / 2] ^= 0x01;
  installService(bytes);
  EXPECT_EQ(kResultInvalidInput, launch(u"abcde"));
  expectNothingStarted();
  expectDescriptorsGivenBack();
}

INSTANTIATE_TEST_SUITE_P(Cases, BadSignatureTest,
                         ::testing::Values(BadServiceCase{"otherKey", false, false},
                                           BadServiceCase{"tampered", true, true}),
                         [](const ::testing::TestParamInfo<BadServiceCase>& info) {
                           return info.param.name;
                         });

TEST_F(LauncherTest, UnsignedServiceIsNotStarted) {
  installService(serviceBytes_);
  EXPECT_EQ(kResultInvalidInput, launch(nullptr));
  expectNothingStarted();
}

// Without a file there is nothing to verify, and the result is the same as for a bad signature.
// The error of the missing file shows only once the check passes, as the next test forces it to.
TEST_F(LauncherTest, MissingServiceFailsVerification) {
  EXPECT_EQ(kResultInvalidInput, launch(nullptr));
  expectNothingStarted();
}

TEST_F(LauncherTest, MissingServiceThatPassesVerificationReportsTheStartError) {
  // Answers the check without looking at the file, so the launcher goes on and returns the
  // platform's own error.
  FileVerifyInterposer::instance().forceResult(1);
  EXPECT_EQ(platform::kPlatformFileNotFound, launch(u"abcde"));
  expectNothingStarted();
}

TEST_F(LauncherTest, NoProgramFolderFailsVerification) {
  if (test::noEmptyVariableReason()) GTEST_SKIP() << test::noEmptyVariableReason();
  environment_.set("MARVO_PROGRAM_PATH", "");
  EXPECT_EQ(kResultInvalidInput, launch(nullptr));
  expectNothingStarted();
}

TEST_F(LauncherTest, FailedOpenOfAVerifiedFileReportsItsError) {
  installSignedService();
  // The installed file is correctly signed, so the check cannot be what fails. The injected error
  // has to come back unchanged.
  env_.failNext(EnvCall::kOpenExecutable, platform::kPlatformAccessDenied);
  EXPECT_EQ(platform::kPlatformAccessDenied, launch(nullptr));
  expectNothingStarted();
}

// The start fails after the file was opened, so this is the path on which a descriptor could be
// left open. One open and an equal number of closes show that it is not.
TEST_F(LauncherTest, FailedStartReportsItsErrorAndGivesBackTheDescriptor) {
  installSignedService();
  env_.failNext(EnvCall::kStartProcess, platform::kPlatformBadExecutable);
  EXPECT_EQ(platform::kPlatformBadExecutable, launch(nullptr));
  EXPECT_EQ(1u, env_.calls(EnvCall::kOpenExecutable));
  expectDescriptorsGivenBack();
}

// The file is replaced by name after it passed the check: what runs is still the checked file.
// Where the held file is locked the replacement itself is refused.
TEST_F(LauncherTest, ReplacingTheFileAfterTheCheckDoesNotChangeWhatRuns) {
  installSignedService();
  const std::string substitute = environment_.root() + "/substitute";
  // Writes to the same record file as the service. Had it run, the record would not hold the
  // expected arguments.
  test::writeExecutable(substitute, "#!/bin/sh\necho substituted > \"$MRV_ARGV_RECORD\"\n");
  std::error_code replaceError;
  // Runs after the check has passed and before its answer reaches the launcher, which is the
  // moment between checking and starting. The rename reports through replaceError, because an
  // exception thrown here would turn the answer into 0 and end the launch.
  FileVerifyInterposer::instance().afterPassedCheck([&] {
    std::filesystem::rename(std::filesystem::u8path(substitute),
                            std::filesystem::u8path(servicePath_), replaceError);
  });
  ASSERT_EQ(kResultOk, launch(u"abcde"));
  const ServiceRecord run = serviceRun();
  EXPECT_EQ((std::vector<std::string>{kServiceName, "abcde"}), run.argv);
  // The launch succeeds on every platform, but for different reasons. Where the held file is
  // locked the rename fails and the substitute stays where it was; elsewhere the rename succeeds
  // and the launcher still runs the file it holds.
  EXPECT_EQ(test::heldExecutableIsLocked(), static_cast<bool>(replaceError))
      << replaceError.message();
  EXPECT_EQ(test::heldExecutableIsLocked(), std::filesystem::exists(substitute));
}

// A service file that must be neither read whole nor started: reading a FIFO without a writer
// never ends, /dev/zero never ends, and a file over the limit is too much to copy and verify.
enum class UnfitService { kFifoWithoutWriter, kLinkToDevZero, kSignedButOverTheLimit };

class UnfitServiceTest : public LauncherTest, public ::testing::WithParamInterface<UnfitService> {
 protected:
  // The skip and the assertions return only from this function, not from the test that calls it.
  void installUnfitService() {
    switch (GetParam()) {
      case UnfitService::kFifoWithoutWriter:
        if (test::noSpecialFilesReason()) GTEST_SKIP() << test::noSpecialFilesReason();
        ASSERT_TRUE(test::makeFifo(servicePath_));
        break;
      case UnfitService::kLinkToDevZero:
        if (test::noSpecialFilesReason()) GTEST_SKIP() << test::noSpecialFilesReason();
        ASSERT_TRUE(test::makeLinkToEndlessDevice(servicePath_));
        break;
      case UnfitService::kSignedButOverTheLimit: {
        // Signed by the trusted key and runnable: only its size keeps it from starting.
        const size_t padding =
            platform::kMaxExecutableBytes + 1 - kTrailerBytes - serviceBytes_.size();
        installService(signer_.signedFile(serviceBytes_ + std::string(padding, '\0')));
        break;
      }
    }
  }
};

TEST_P(UnfitServiceTest, IsRefusedPromptlyAndNothingStarts) {
  installUnfitService();
  // Needed because a skip or a fatal failure in the helper does not end this function. Without it
  // the launch would go on with no unfit file in place.
  if (IsSkipped() || HasFatalFailure()) return;
  // Bounded, so that a launcher that blocks or fills memory fails the test instead of hanging
  // it.
  EXPECT_EQ(test::runBounded([this] { return launch(u"abcde"); }, size_t{1} << 30,
                             std::chrono::seconds(20)),
            kResultInvalidInput);
  // Looks for the service's own record, which does not depend on the counts in env_.
  EXPECT_FALSE(std::filesystem::exists(environment_.serviceRecordFile()));
}

// Used for the test names as well as for messages. gtest accepts only letters, digits and
// underscores in such a name, and each must be unique.
const char* nameOf(UnfitService service) {
  switch (service) {
    case UnfitService::kFifoWithoutWriter:
      return "fifoWithoutWriter";
    case UnfitService::kLinkToDevZero:
      return "linkToDevZero";
    case UnfitService::kSignedButOverTheLimit:
      return "signedButOverTheLimit";
  }
  // Reached only by a value outside the enumeration.
  return "unknown";
}

void PrintTo(UnfitService service, std::ostream* out) {
  *out << nameOf(service);
}

std::string unfitServiceName(const ::testing::TestParamInfo<UnfitService>& info) {
  return nameOf(info.param);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnfitServiceTest,
                         ::testing::Values(UnfitService::kFifoWithoutWriter,
                                           UnfitService::kLinkToDevZero,
                                           UnfitService::kSignedButOverTheLimit),
                         unfitServiceName);

// launch() is called from a module through a C function pointer, so exceptions have to end inside
// it. Running out of memory has a result of its own, and any other failure tried here gives
// kLaunchException. The equal counts show that the file is closed while the exception unwinds.
TEST_F(LauncherTest, ExceptionsBecomeResults) {
  installSignedService();
  ThrowingEnv<RuntimeFailure> failing;
  EXPECT_EQ(kLaunchException, RemoteAssistanceLauncher(&failing).launch(u"abcde"));
  EXPECT_EQ(failing.calls(EnvCall::kOpenExecutable), failing.calls(EnvCall::kCloseExecutable));
  ThrowingEnv<std::bad_alloc> exhausted;
  EXPECT_EQ(kResultOutOfMemory, RemoteAssistanceLauncher(&exhausted).launch(u"abcde"));
  EXPECT_EQ(exhausted.calls(EnvCall::kOpenExecutable), exhausted.calls(EnvCall::kCloseExecutable));
}

// A program folder so long that basCreatePath cuts "\mrvZraSr.exe" to "\mrvZr": a signed
// file of that name is not taken for the service.
TEST_F(LauncherTest, PathCutShortIsRefused) {
  // Builds a folder path of exactly 253 characters. From a root of 40 the loop adds 101 twice, to
  // 242, and the last part adds a slash and 10 letters. The loop leaves between 1 and 101
  // characters to fill, so the final length cannot go below zero. The root must be shorter than
  // 253 characters, or the unsigned differences would wrap.
  std::string folder = environment_.root();
  while (253 - folder.size() > 101) folder += "/" + std::string(100, 'f');
  folder += "/" + std::string(253 - folder.size() - 1, 'g');
  ASSERT_EQ(253u, folder.size());
  std::filesystem::create_directories(folder);
  // Signed with the trusted key, so a launcher that followed the shortened path would find a file
  // that passes the check. Only noticing the cut can refuse it.
  test::writeExecutable(folder + "/mrvZr", signer_.signedFile(serviceBytes_));
  environment_.set("MARVO_PROGRAM_PATH", folder);
  EXPECT_EQ(kLaunchPathTooLong, launch(nullptr));
  EXPECT_EQ(0u, env_.calls(EnvCall::kOpenExecutable));
  expectNothingStarted();
}

TEST_F(LauncherTest, SeveralThreadsLaunchAtOnce) {
  installSignedService();
  constexpr int kThreads = 4;
  int32_t results[kThreads];
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing it. Each thread writes its
    // own element, so the array needs no lock, and it is read only after all have been joined.
    threads.emplace_back([this, &results, i] { results[i] = launch(u"abcde"); });
  }
  for (std::thread& thread : threads) thread.join();
  for (int32_t result : results) EXPECT_EQ(kResultOk, result);
  // All the services write the same record file with the same arguments, so it does not matter
  // whose record is read.
  EXPECT_EQ((std::vector<std::string>{kServiceName, "abcde"}), serviceRun().argv);
  expectDescriptorsGivenBack();
}

// The function registered with the module takes no Env, so env_ counts nothing here and the
// service's own record is the only evidence of the run.
TEST_F(LauncherTest, TheModulesLauncherUsesTheSystem) {
  installSignedService();
  ASSERT_EQ(kResultOk, launchRemoteAssistanceService(u"abcde"));
  EXPECT_EQ((std::vector<std::string>{kServiceName, "abcde"}), serviceRun().argv);
}

}  // namespace
}  // namespace mrv::strupdate
