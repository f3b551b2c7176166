// The contract of every Env: run against the system's Env and against FaultInjectionEnv with
// its switches off, which must not change any result.
#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <thread>

#include "EnvTestHelpers.h"
#include "doubles/FaultInjectionEnv.h"
#include "mrv/platform/Env.h"
#include "mrv/platform/Sync.h"
#include "mrv/platform/Text.h"
#include "support/TempFolder.h"

namespace mrv::test {
namespace {

using platform::Env;
using platform::ModuleHandle;
using namespace std::chrono_literals;

constexpr char kTestModule[] = MRV_TEST_MODULE_PATH;
constexpr char kUnloadedModule[] = MRV_UNLOADED_MODULE_PATH;
constexpr char kRecorder[] = MRV_ARGV_RECORDER_PATH;
constexpr auto kRecordLimit = 5s;

enum class EnvUnderTest { kSystem, kPassThrough };

const char* nameOf(EnvUnderTest env) {
  return env == EnvUnderTest::kSystem ? "System" : "PassThrough";
}

void PrintTo(EnvUnderTest env, std::ostream* out) {
  *out << nameOf(env);
}

class EnvContractTest : public ::testing::TestWithParam<EnvUnderTest> {
 protected:
  Env& env() { return GetParam() == EnvUnderTest::kSystem ? *Env::defaultEnv() : passThrough_; }

  std::u16string tempPath(const std::string& name) const { return windowsPath(temp_.file(name)); }

  // Opens the executable at `path` and starts it with `commandLine`; the descriptor is closed.
  int32_t start(const std::string& path, const std::u16string& commandLine, int32_t* pid) {
    int fd = -1;
    const int32_t opened = env().openExecutable(windowsPath(path), &fd);
    if (opened != platform::kPlatformOk) return opened;
    const int32_t started = env().startProcess(fd, commandLine, pid);
    env().closeExecutable(fd);
    return started;
  }

  // Runs the argv recorder with `commandLine` and returns what it saw.
  std::optional<RecordedRun> record(const std::u16string& commandLine, int32_t* pid = nullptr) {
    const std::string output = temp_.file("argv.record");
    ScopedEnv recordTo("MRV_ARGV_RECORD", output);
    int32_t ignored = 0;
    const int32_t result = start(kRecorder, commandLine, pid ? pid : &ignored);
    EXPECT_EQ(result, platform::kPlatformOk);
    if (result != platform::kPlatformOk) return std::nullopt;
    const std::optional<std::string> contents = waitForFile(output, kRecordLimit);
    EXPECT_TRUE(contents) << "the recorder never wrote " << output;
    return contents ? parseRecord(*contents) : std::nullopt;
  }

  TempFolder temp_;

 private:
  FaultInjectionEnv passThrough_{Env::defaultEnv()};
};

INSTANTIATE_TEST_SUITE_P(Env, EnvContractTest,
                         ::testing::Values(EnvUnderTest::kSystem, EnvUnderTest::kPassThrough),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

// --- readFile ---

TEST_P(EnvContractTest, ReadFileFailuresMapToPlatformCodes) {
  writeFileBytes(temp_.file("plain"), "x");
  writeFileBytes(temp_.file("locked"), "secret");
  ::chmod(temp_.file("locked").c_str(), 0);
  ASSERT_EQ(::mkfifo(temp_.file("fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::u16string path;
    int32_t expected;
  };
  std::vector<Case> cases = {
      {"missing file", tempPath("missing"), platform::kPlatformFileNotFound},
      {"file as folder", tempPath("plain/child"), platform::kPlatformPathNotFound},
      {"folder", temp_.widePath(), platform::kPlatformAccessDenied},
      {"fifo (must not block)", tempPath("fifo"), platform::kPlatformAccessDenied},
      {"empty path", u"", platform::kPlatformInvalidParameter},
      {"NUL in path", tempPath("plain") + u'\0' + u"x", platform::kPlatformInvalidParameter},
  };
  // Root reads anything, so only others can see a permission failure.
  if (::geteuid() != 0)
    cases.push_back({"no permission", tempPath("locked"), platform::kPlatformAccessDenied});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string contents = "stale";
    EXPECT_EQ(env().readFile(c.path, &contents), c.expected);
    EXPECT_EQ(contents, "");
  }
  EXPECT_EQ(env().readFile(tempPath("plain"), nullptr), platform::kPlatformInvalidParameter);
}

TEST_P(EnvContractTest, ReadFileReturnsExactContents) {
  std::string binary;
  for (int round = 0; round < 3; ++round) {
    for (int byte = 0; byte < 256; ++byte) binary.push_back(static_cast<char>(byte));
  }
  std::string large(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7919 % 251);
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""}, {"binary", binary}, {"large", large}};
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    writeFileBytes(temp_.file(name), bytes);
    std::string contents = "stale";
    ASSERT_EQ(env().readFile(tempPath(name), &contents), platform::kPlatformOk);
    EXPECT_TRUE(contents == bytes) << "size " << contents.size() << " instead of " << bytes.size();
  }
}

TEST_P(EnvContractTest, ReadFileReadsPastASizeOfZero) {
  std::string status;
  ASSERT_EQ(env().readFile(u"\\proc\\self\\status", &status), platform::kPlatformOk);
  EXPECT_THAT(status, ::testing::HasSubstr("Pid:"));
}

// --- modules ---

TEST_P(EnvContractTest, LoadsAModuleByABackslashPathAndFindsItsSymbols) {
  ModuleHandle module = nullptr;
  ASSERT_EQ(env().loadModule(windowsPath(kTestModule), &module), platform::kPlatformOk);
  ASSERT_NE(module, nullptr);
  using Value = int (*)();
  auto value = reinterpret_cast<Value>(env().findSymbol(module, "mrvPlatformTestValue"));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value(), 42);
  EXPECT_EQ(env().findSymbol(module, "noSuchSymbol"), nullptr);
  EXPECT_EQ(env().findSymbol(module, nullptr), nullptr);
  EXPECT_EQ(env().findSymbol(nullptr, "mrvPlatformTestValue"), nullptr);
  env().freeModule(module);
  EXPECT_FALSE(moduleIsLoaded(kTestModule));
  env().freeModule(nullptr);
}

TEST_P(EnvContractTest, LoadModuleFailures) {
  writeFileBytes(temp_.file("text.so"), "not a module");
  const std::pair<std::u16string, int32_t> cases[] = {
      {tempPath("missing.so"), platform::kPlatformModuleNotFound},
      {tempPath("text.so"), platform::kPlatformModuleNotFound},
      {u"", platform::kPlatformInvalidParameter},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(platform::utf16ToUtf8(path));
    ModuleHandle module = &module;
    EXPECT_EQ(env().loadModule(path, &module), expected);
    EXPECT_EQ(module, nullptr);
  }
  EXPECT_EQ(env().loadModule(windowsPath(kTestModule), nullptr),
            platform::kPlatformInvalidParameter);
}

TEST_P(EnvContractTest, FindLoadedModuleIgnoresCaseAndTakesNoReference) {
  ModuleHandle module = nullptr;
  ASSERT_EQ(env().loadModule(windowsPath(kTestModule), &module), platform::kPlatformOk);
  std::string shouted = baseName(kTestModule);
  for (char& c : shouted) c = static_cast<char>(::toupper(static_cast<unsigned char>(c)));
  for (const std::string& name : {baseName(kTestModule), shouted}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(env().findLoadedModule(platform::utf8ToUtf16(name)), module);
  }
  // One free gives back the one load: nothing else may hold the module.
  env().freeModule(module);
  EXPECT_FALSE(moduleIsLoaded(kTestModule));
  EXPECT_EQ(env().findLoadedModule(platform::utf8ToUtf16(baseName(kTestModule))), nullptr);
}

TEST_P(EnvContractTest, FindLoadedModuleNeverLoads) {
  for (const std::u16string& name : {platform::utf8ToUtf16(baseName(kUnloadedModule)),
                                     windowsPath(kUnloadedModule), std::u16string(u"")}) {
    SCOPED_TRACE(platform::utf16ToUtf8(name));
    EXPECT_EQ(env().findLoadedModule(name), nullptr);
  }
  EXPECT_FALSE(moduleIsLoaded(kUnloadedModule));
}

TEST_P(EnvContractTest, FindLoadedModuleFindsWhatTheProcessLoadedAtStart) {
  ModuleHandle libc = env().findLoadedModule(u"LIBC.so.6");
  ASSERT_NE(libc, nullptr);
  EXPECT_NE(env().findSymbol(libc, "malloc"), nullptr);
}

// --- executables and processes ---

TEST_P(EnvContractTest, OpenExecutableRefusesWhatCannotRun) {
  ASSERT_EQ(::mkfifo(temp_.file("fifo").c_str(), 0700), 0);
  const std::pair<std::u16string, int32_t> cases[] = {
      {tempPath("missing"), platform::kPlatformFileNotFound},
      {temp_.widePath(), platform::kPlatformAccessDenied},
      {tempPath("fifo"), platform::kPlatformAccessDenied},
      {u"", platform::kPlatformInvalidParameter},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(platform::utf16ToUtf8(path));
    int fd = 99;
    EXPECT_EQ(env().openExecutable(path, &fd), expected);
    EXPECT_EQ(fd, -1);
  }
}

TEST_P(EnvContractTest, OpenExecutableGivesADescriptorClosedOnExec) {
  int fd = -1;
  ASSERT_EQ(env().openExecutable(windowsPath(kRecorder), &fd), platform::kPlatformOk);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  env().closeExecutable(fd);
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

TEST_P(EnvContractTest, ArgumentsArriveUnchangedAndNoShellRuns) {
  const std::string t = temp_.path();
  const std::u16string commandLine = platform::utf8ToUtf16(
      "recorder \"$(touch " + t + "/x)\" ; | & > " + t + "/y * \"a b\" \"say \\\"hi\\\"\" " +
      "back\\slash 'single' `touch " + t + "/z` \xC3\xBCml\xC3\xA4ut");
  const std::optional<RecordedRun> run = record(commandLine);
  ASSERT_TRUE(run);
  EXPECT_THAT(run->arguments,
              ::testing::ElementsAre("recorder", "$(touch " + t + "/x)", ";", "|", "&", ">",
                                     t + "/y", "*", "a b", "say \"hi\"", "back\\slash", "'single'",
                                     "`touch", t + "/z`", "\xC3\xBCml\xC3\xA4ut"));
  for (const char* name : {"x", "y", "z"}) {
    EXPECT_NE(::access(temp_.file(name).c_str(), F_OK), 0) << name << " was made by a shell";
  }
}

TEST_P(EnvContractTest, TheFirstArgumentDoesNotChooseTheProgram) {
  const std::string touched = temp_.file("x");
  const std::optional<RecordedRun> run =
      record(platform::utf8ToUtf16("/bin/sh -c \"touch " + touched + "\""));
  ASSERT_TRUE(run);
  EXPECT_THAT(run->arguments, ::testing::ElementsAre("/bin/sh", "-c", "touch " + touched));
  EXPECT_NE(::access(touched.c_str(), F_OK), 0);
}

TEST_P(EnvContractTest, AnEmptyCommandLineGivesOneEmptyArgument) {
  const std::optional<RecordedRun> run = record(u"");
  ASSERT_TRUE(run);
  EXPECT_THAT(run->arguments, ::testing::ElementsAre(""));
}

TEST_P(EnvContractTest, ReportsThePidAndLeavesNoChildBehind) {
  int32_t pid = 0;
  const std::optional<RecordedRun> run = record(u"recorder", &pid);
  ASSERT_TRUE(run);
  EXPECT_EQ(pid, run->processId);
  EXPECT_NE(pid, static_cast<int32_t>(::getpid()));
  // The program is a grandchild and its parent has been reaped: nothing here to wait for.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_P(EnvContractTest, TheProgramInheritsNoDescriptorButTheStandardOnes) {
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  const std::optional<RecordedRun> run = record(u"recorder");
  ::close(leaky);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->inheritedDescriptors, "");
}

TEST_P(EnvContractTest, StartProcessFailures) {
  struct Case {
    const char* name;
    std::string contents;
    mode_t mode;
    int32_t expected;
  };
  const Case cases[] = {
      {"not executable", "#!/bin/sh\necho hello\n", 0644, platform::kPlatformAccessDenied},
      {"no program format", "\x01\x02 neither ELF nor script", 0755,
       platform::kPlatformBadExecutable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = temp_.file(c.name);
    writeFileBytes(path, c.contents);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    int32_t pid = -7;
    EXPECT_EQ(start(path, u"program", &pid), c.expected);
    EXPECT_EQ(pid, -7);
  }
  int32_t pid = -7;
  EXPECT_EQ(env().startProcess(-1, u"program", &pid), platform::kPlatformInvalidParameter);
  int fd = -1;
  ASSERT_EQ(env().openExecutable(windowsPath(kRecorder), &fd), platform::kPlatformOk);
  EXPECT_EQ(env().startProcess(fd, std::u16string(u"a\0b", 3), &pid),
            platform::kPlatformInvalidParameter);
  env().closeExecutable(fd);
  EXPECT_EQ(pid, -7);
}

// --- selectSockets ---

class SocketPair {
 public:
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_), 0); }
  ~SocketPair() {
    ::close(ends_[0]);
    ::close(ends_[1]);
  }
  int reader() const { return ends_[0]; }
  void send() const { EXPECT_EQ(::write(ends_[1], "x", 1), 1); }

 private:
  int ends_[2] = {-1, -1};
};

int waitReadable(Env& env, int fd, uint32_t milliseconds, bool* stillSet = nullptr) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(fd, &readable);
  const int result = env.selectSockets(fd + 1, &readable, nullptr, nullptr, milliseconds);
  if (stillSet) *stillSet = FD_ISSET(fd, &readable);
  return result;
}

TEST_P(EnvContractTest, SelectReportsAReadableSocket) {
  SocketPair pair;
  pair.send();
  bool set = false;
  EXPECT_EQ(waitReadable(env(), pair.reader(), 1000, &set), 1);
  EXPECT_TRUE(set);
}

TEST_P(EnvContractTest, SelectTimesOutWithZero) {
  SocketPair pair;
  const auto before = std::chrono::steady_clock::now();
  bool set = true;
  EXPECT_EQ(waitReadable(env(), pair.reader(), 30, &set), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 29ms);
  EXPECT_FALSE(set);
}

std::atomic<int> signalsCaught{0};

void countSignal(int) {
  ++signalsCaught;
}

TEST_P(EnvContractTest, AnInterruptedSelectGoesOn) {
  struct sigaction counting {};
  struct sigaction previous {};
  counting.sa_handler = countSignal;  // no SA_RESTART: select would give up with EINTR
  ASSERT_EQ(::sigaction(SIGUSR1, &counting, &previous), 0);
  SocketPair pair;
  std::atomic<bool> selecting{false};
  std::atomic<bool> ended{false};
  int result = -2;
  std::thread waiter([&] {
    selecting = true;
    result = waitReadable(env(), pair.reader(), 5000);
    ended = true;
  });
  while (!selecting) std::this_thread::yield();
  // A select that gives up on a signal ends the waiter. The wait for each handler is bounded:
  // ThreadSanitizer may hold a handler back until the select returns.
  for (int k = 0; k < 3 && !ended; ++k) {
    const int before = signalsCaught;
    ::pthread_kill(waiter.native_handle(), SIGUSR1);
    const auto limit = std::chrono::steady_clock::now() + 200ms;
    while (signalsCaught == before && !ended && std::chrono::steady_clock::now() < limit) {
      std::this_thread::yield();
    }
  }
  pair.send();
  waiter.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(result, 1);
}

}  // namespace
}  // namespace mrv::test
