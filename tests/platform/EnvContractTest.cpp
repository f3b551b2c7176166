// The contract of every Env: run against the system's Env and against FaultInjectionEnv with
// its switches off, which must not change any result.
#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifdef _WIN32
// Before any other Windows header: it brings windows.h without the older winsock.h.
#include <winsock2.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <ostream>
#include <thread>

#include "EnvTestHelpers.h"
#include "LeakyDescriptor.h"
#include "NonRegularFile.h"
#include "RefusedConnection.h"
#include "doubles/FaultInjectionEnv.h"
#include "mrv/platform/Env.h"
#include "mrv/platform/Sync.h"
#include "mrv/platform/Text.h"
#include "mrv/platform/Thread.h"
#ifndef _WIN32
#include "support/DescriptorBallast.h"
#endif
#include "support/TempFolder.h"

namespace mrv::test {
namespace {

using platform::Env;
using platform::ModuleHandle;
using namespace std::chrono_literals;

// The build passes all three paths in as string literals. They are narrow strings, so the tests
// convert them with windowsPath before handing them to an Env.
constexpr char kTestModule[] = MRV_TEST_MODULE_PATH;
// No test may load this module: FindLoadedModuleNeverLoads asserts at its end that the process
// does not have it.
constexpr char kUnloadedModule[] = MRV_UNLOADED_MODULE_PATH;
constexpr char kRecorder[] = MRV_ARGV_RECORDER_PATH;
// Bounds the wait for the recorder's file and, on Windows, the polling for the program's id to
// vanish. Reaching it means a failed test, so raising it slows down failing runs and not passing
// ones.
constexpr auto kRecordLimit = 5s;

enum class EnvUnderTest { kSystem, kPassThrough };

const char* nameOf(EnvUnderTest env) {
  return env == EnvUnderTest::kSystem ? "System" : "PassThrough";
}

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// the enum.
void PrintTo(EnvUnderTest env, std::ostream* out) {
  *out << nameOf(env);
}

// Each TEST_P body runs once per parameter on a fresh fixture, so the temporary folder and the
// pass-through Env are not shared between tests.
class EnvContractTest : public ::testing::TestWithParam<EnvUnderTest> {
 protected:
  // The system's Env is one object for the whole process, while the wrapper belongs to the
  // fixture. Tests go through env() rather than naming either, or the second run would check the
  // same object twice.
  Env& env() { return GetParam() == EnvUnderTest::kSystem ? *Env::defaultEnv() : passThrough_; }

  std::u16string tempPath(const std::string& name) const { return windowsPath(temp_.file(name)); }

  // Opens the executable at `path` and starts it with `commandLine`; the descriptor is closed.
  int32_t start(const std::string& path, const std::u16string& commandLine, int32_t* pid) {
    // An open failure is returned as it is and leaves `pid` alone. Callers therefore can't tell
    // from the code alone which of the two steps refused.
    int fd = -1;
    const int32_t opened = env().openExecutable(windowsPath(path), &fd);
    if (opened != platform::kPlatformOk) return opened;
    const int32_t started = env().startProcess(fd, commandLine, pid);
    // Closed whether or not the start worked: startProcess does not take over the descriptor. It
    // also means that a program just started has to manage without this descriptor staying open in
    // the parent.
    env().closeExecutable(fd);
    return started;
  }

  // Runs the argv recorder with `commandLine` and returns what it saw.
  std::optional<RecordedRun> record(const std::u16string& commandLine, int32_t* pid = nullptr) {
    const std::string output = temp_.file("argv.record");
    // The recorder takes its output path from its environment, so the variable must be set before
    // start() and the object must live across it. Without the variable the recorder exits with 2
    // and writes nothing.
    ScopedEnv recordTo("MRV_ARGV_RECORD", output);
    int32_t ignored = 0;
    const int32_t result = start(kRecorder, commandLine, pid ? pid : &ignored);
    EXPECT_EQ(result, platform::kPlatformOk);
    if (result != platform::kPlatformOk) return std::nullopt;
    // The recorder renames a finished part file into place, so whatever is found here is whole.
    // The output name is fixed per fixture: a second record() in one test could pick up the first
    // run's file.
    const std::optional<std::string> contents = waitForFile(output, kRecordLimit);
    EXPECT_TRUE(contents) << "the recorder never wrote " << output;
    return contents ? parseRecord(*contents) : std::nullopt;
  }

  // Protected rather than private because ModulePlaceTest lays out its folders in it.
  TempFolder temp_;

 private:
  // Wraps the system's Env with no fault switched on. It is built for both parameters, though
  // env() hands it out for kPassThrough alone.
  FaultInjectionEnv passThrough_{Env::defaultEnv()};
};

INSTANTIATE_TEST_SUITE_P(Env, EnvContractTest,
                         ::testing::Values(EnvUnderTest::kSystem, EnvUnderTest::kPassThrough),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

// --- readFile ---

TEST_P(EnvContractTest, ReadFileFailuresMapToPlatformCodes) {
  // This one file serves three cases: as a parent that is no folder, as the part of a path before
  // a NUL, and as a readable file for the call with a null output.
  writeFileBytes(temp_.file("plain"), "x");
  writeFileBytes(temp_.file("locked"), "secret");
  // Opening a FIFO for reading normally blocks until a writer appears, and this one has none. A
  // readFile that opens it the plain way would hang the test instead of failing it.
  const NonRegularFile fifo(temp_, "fifo");
  ASSERT_FALSE(fifo.path().empty());
  struct Case {
    const char* name;
    std::u16string path;
    int32_t expected;
  };
  std::vector<Case> cases = {
      {"missing file", tempPath("missing"), platform::kPlatformFileNotFound},
      {"file as folder", tempPath("plain/child"), platform::kPlatformPathNotFound},
      {"folder", temp_.widePath(), platform::kPlatformAccessDenied},
      {"fifo (must not block)", fifo.path(), platform::kPlatformAccessDenied},
      {"device", kDevicePath, platform::kPlatformAccessDenied},
      {"empty path", u"", platform::kPlatformInvalidParameter},
      {"NUL in path", tempPath("plain") + u'\0' + u"x", platform::kPlatformInvalidParameter},
  };
#ifdef _WIN32
  // Held by another handle that shares nothing.
  const std::u16string locked = tempPath("locked");
  // The share mode of 0 makes any other open for reading fail while this handle lives, so it has
  // to be closed after the loop and not before.
  const HANDLE held = ::CreateFileW(reinterpret_cast<const wchar_t*>(locked.c_str()), GENERIC_READ,
                                    0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  cases.push_back({"held without sharing", locked, platform::kPlatformAccessDenied});
#else
  // Root reads anything, so only others can see a permission failure.
  ::chmod(temp_.file("locked").c_str(), 0);
  if (::geteuid() != 0)
    cases.push_back({"no permission", tempPath("locked"), platform::kPlatformAccessDenied});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts non-empty so that the check below proves a failed read clears the output rather than
    // leaving old data for a caller who ignores the code.
    std::string contents = "stale";
    EXPECT_EQ(env().readFile(c.path, &contents), c.expected);
    EXPECT_EQ(contents, "");
  }
#ifdef _WIN32
  ::CloseHandle(held);
#endif
  EXPECT_EQ(env().readFile(tempPath("plain"), nullptr), platform::kPlatformInvalidParameter);
}

TEST_P(EnvContractTest, ReadFileReturnsExactContents) {
  // Holds each of the 256 byte values three times, 768 bytes in all. NUL, CR, LF and 0x1A are
  // among them, so a text-mode read or a C-string copy would change the result.
  std::string binary;
  for (int round = 0; round < 3; ++round) {
    for (int byte = 0; byte < 256; ++byte) binary.push_back(static_cast<char>(byte));
  }
  // 3145745 bytes: the odd 17 at the end keeps the size from being a multiple of a power-of-two
  // buffer, so the last read is a partial one.
  std::string large(3 * 1024 * 1024 + 17, '\0');
  // The pattern steps by 7919 % 251 = 138 each time: 0, 138, 25, 163 and so on. It repeats after
  // 251 bytes, a prime, so a power-of-two block that is lost, doubled or swapped shows up as a
  // difference.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7919 % 251);
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""}, {"binary", binary}, {"large", large}};
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    writeFileBytes(temp_.file(name), bytes);
    std::string contents = "stale";
    ASSERT_EQ(env().readFile(tempPath(name), &contents), platform::kPlatformOk);
    // Compared inside EXPECT_TRUE so that a mismatch prints two sizes and not megabytes of binary
    // data.
    EXPECT_TRUE(contents == bytes) << "size " << contents.size() << " instead of " << bytes.size();
  }
}

TEST_P(EnvContractTest, ReadFileReadsPastASizeOfZero) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no files like those under /proc, whose size reads as 0";
#endif
  std::string status;
  // The size reported for this file is 0 although it has contents. A reader that allocates by size
  // and stops there would return success with an empty string, which the next check catches. The
  // backslashes also have to be turned into a POSIX path.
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
  // An unknown name, a null name and a null module must each give null, so a caller can test the
  // result without checking its arguments first.
  EXPECT_EQ(env().findSymbol(module, "noSuchSymbol"), nullptr);
  EXPECT_EQ(env().findSymbol(module, nullptr), nullptr);
  EXPECT_EQ(env().findSymbol(nullptr, "mrvPlatformTestValue"), nullptr);
  env().freeModule(module);
  // Shows that freeModule gave back the last reference. It also matters to the other tests in this
  // process, which expect to start with the module unloaded.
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
    // The variable's own address serves as a non-null start value. Seeing null afterwards
    // therefore proves that loadModule wrote the output on failure.
    ModuleHandle module = &module;
    EXPECT_EQ(env().loadModule(path, &module), expected);
    EXPECT_EQ(module, nullptr);
  }
  // The path is that of a module that does load, so the null output is the one thing left to
  // refuse.
  EXPECT_EQ(env().loadModule(windowsPath(kTestModule), nullptr),
            platform::kPlatformInvalidParameter);
}

#ifdef _WIN32
// Who may change a file is told by owners and mode bits on POSIX, by access control lists on
// Windows: TrustedModuleTest.
TEST_P(EnvContractTest, LoadsOnlyAModuleNobodyElseCanChange) {
  // Keeps the test's name in the Windows run, where it shows up as skipped instead of missing.
  GTEST_SKIP() << "owners and mode bits are POSIX; TrustedModuleTest has the Windows form";
}
#else
// Where a copy of the test module is put: <case>/<parent>/<folder>/module.so, with these modes,
// the folder and the file owned by another user when asked (only root can give files away).
struct ModulePlace {
  const char* name;
  mode_t parentMode;
  mode_t folderMode;
  mode_t fileMode;
  // Applied with chown, which needs root. The table therefore adds rows with either owner flag set
  // when the effective user is 0.
  bool folderOwnedByOther;
  bool fileOwnedByOther;
  int32_t expected;
};

// It has to differ from the user running the tests, and that is root, user 0, whenever this id is
// used.
constexpr uid_t kOtherUser = 65534;

// Has its own fixture class because these cases need the helpers below. GoogleTest ties an
// instantiation to the fixture's name, so the one for EnvContractTest does not cover it and it is
// repeated further down.
class ModulePlaceTest : public EnvContractTest {
 protected:
  // The module's path, laid out as `place` says.
  std::string placeModule(const ModulePlace& place) {
    const std::string parent = temp_.file(place.name);
    const std::string folder = parent + "/program";
    const std::string file = folder + "/module.so";
    // Both folders start as 0700 and get their real modes once the file is inside, so the layout
    // can be built whatever modes the place asks for.
    EXPECT_EQ(::mkdir(parent.c_str(), 0700), 0);
    EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0);
    writeFileBytes(file, readFileBytes(kTestModule));
    // The modes are set with chmod because those given at creation pass through the umask. With a
    // umask of 022, a 0775 would become 0755 and the group-writable case would turn into the sound
    // one.
    EXPECT_EQ(::chmod(file.c_str(), place.fileMode), 0);
    EXPECT_EQ(::chmod(folder.c_str(), place.folderMode), 0);
    EXPECT_EQ(::chmod(parent.c_str(), place.parentMode), 0);
    if (place.folderOwnedByOther) {
      // The -1 leaves the group as it is, so ownership by another user is the one thing these rows
      // change.
      EXPECT_EQ(::chown(folder.c_str(), kOtherUser, -1), 0);
    }
    if (place.fileOwnedByOther) {
      EXPECT_EQ(::chown(file.c_str(), kOtherUser, -1), 0);
    }
    return file;
  }

  // Loads the module at `path`; a module that loads must be the test module.
  int32_t loadAndFree(const std::string& path) {
    ModuleHandle module = &module;
    const int32_t result = env().loadModule(windowsPath(path), &module);
    if (result != platform::kPlatformOk) {
      EXPECT_EQ(module, nullptr);
      // A refusal must also leave nothing mapped: a module that was loaded first and judged
      // afterwards would already have run its initialisers.
      EXPECT_FALSE(moduleIsLoaded(path));
      return result;
    }
    EXPECT_NE(env().findSymbol(module, "mrvPlatformTestValue"), nullptr);
    // Freed at once so that the next place starts without a loaded copy of the module.
    env().freeModule(module);
    return result;
  }
};

INSTANTIATE_TEST_SUITE_P(Env, ModulePlaceTest,
                         ::testing::Values(EnvUnderTest::kSystem, EnvUnderTest::kPassThrough),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

TEST_P(ModulePlaceTest, LoadsOnlyAModuleNobodyElseCanChange) {
  using platform::kPlatformAccessDenied;
  using platform::kPlatformOk;
  // Each refused row differs from "sound" in a single mode, so a wrong result points at the check
  // that failed. The sticky bit counts differently by level: a 01777 parent is accepted, since
  // others can't rename or remove a folder there that isn't theirs, but a 01777 folder is refused,
  // since others can still add files beside the module.
  std::vector<ModulePlace> places = {
      {"sound", 0755, 0755, 0755, false, false, kPlatformOk},
      {"stickyParentLikeTmp", 01777, 0755, 0755, false, false, kPlatformOk},
      {"groupWritableFile", 0755, 0755, 0775, false, false, kPlatformAccessDenied},
      {"otherWritableFile", 0755, 0755, 0757, false, false, kPlatformAccessDenied},
      {"groupWritableFolder", 0755, 0775, 0755, false, false, kPlatformAccessDenied},
      {"otherWritableFolder", 0755, 0757, 0755, false, false, kPlatformAccessDenied},
      {"stickyWorldWritableFolder", 0755, 01777, 0755, false, false, kPlatformAccessDenied},
      {"groupWritableParent", 0775, 0755, 0755, false, false, kPlatformAccessDenied},
      {"otherWritableParent", 0757, 0755, 0755, false, false, kPlatformAccessDenied},
  };
  if (::geteuid() == 0) {
    places.push_back({"fileOfAnotherUser", 0755, 0755, 0755, false, true, kPlatformAccessDenied});
    places.push_back({"folderOfAnotherUser", 0755, 0755, 0755, true, false, kPlatformAccessDenied});
  }
  for (const ModulePlace& place : places) {
    SCOPED_TRACE(place.name);
    EXPECT_EQ(loadAndFree(placeModule(place)), place.expected);
  }
}

TEST_P(ModulePlaceTest, ALinkIsJudgedByTheFileItNames) {
  // The trailing 0 fills `expected`, which placeModule does not read; the expectations are spelled
  // out below.
  const std::string sound = placeModule({"sound", 0755, 0755, 0755, false, false, 0});
  const std::string unsafe = placeModule({"unsafe", 0755, 0777, 0755, false, false, 0});
  const std::string links = temp_.file("links");
  // The folder of the links has sound modes itself, so the refusal of toUnsafe.so has to come from
  // the place the link leads to.
  ASSERT_EQ(::mkdir(links.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(sound.c_str(), (links + "/toSound.so").c_str()), 0);
  ASSERT_EQ(::symlink(unsafe.c_str(), (links + "/toUnsafe.so").c_str()), 0);
  EXPECT_EQ(loadAndFree(links + "/toSound.so"), platform::kPlatformOk);
  EXPECT_EQ(loadAndFree(links + "/toUnsafe.so"), platform::kPlatformAccessDenied);
  // loadAndFree has looked for the link's path; this looks for the target's, under which a loader
  // might list the module instead.
  EXPECT_FALSE(moduleIsLoaded(unsafe));
}
#endif

TEST_P(EnvContractTest, FindLoadedModuleIgnoresCaseAndTakesNoReference) {
  ModuleHandle module = nullptr;
  ASSERT_EQ(env().loadModule(windowsPath(kTestModule), &module), platform::kPlatformOk);
  std::string shouted = baseName(kTestModule);
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char for
  // names with bytes above 127.
  for (char& c : shouted) c = static_cast<char>(::toupper(static_cast<unsigned char>(c)));
  for (const std::string& name : {baseName(kTestModule), shouted}) {
    SCOPED_TRACE(name);
    // The same handle has to come back, not merely a non-null one. Two lookups happen before the
    // single free, so a lookup that took a reference would leave the module loaded at the check
    // below.
    EXPECT_EQ(env().findLoadedModule(platform::utf8ToUtf16(name)), module);
  }
  // One free gives back the one load: nothing else may hold the module.
  env().freeModule(module);
  EXPECT_FALSE(moduleIsLoaded(kTestModule));
  EXPECT_EQ(env().findLoadedModule(platform::utf8ToUtf16(baseName(kTestModule))), nullptr);
}

TEST_P(EnvContractTest, FindLoadedModuleNeverLoads) {
  // Covers a bare name, a full path and an empty name. A lookup built on the loader's own open
  // call could load the module for the path and still look right for the others.
  for (const std::u16string& name : {platform::utf8ToUtf16(baseName(kUnloadedModule)),
                                     windowsPath(kUnloadedModule), std::u16string(u"")}) {
    SCOPED_TRACE(platform::utf16ToUtf8(name));
    EXPECT_EQ(env().findLoadedModule(name), nullptr);
  }
  EXPECT_FALSE(moduleIsLoaded(kUnloadedModule));
}

TEST_P(EnvContractTest, FindLoadedModuleFindsWhatTheProcessLoadedAtStart) {
  // Not freed, because findLoadedModule hands out no reference; a free here would give back one
  // that belongs to the process.
  ModuleHandle loaded = env().findLoadedModule(kLoadedAtStart);
  ASSERT_NE(loaded, nullptr);
  EXPECT_NE(env().findSymbol(loaded, kLoadedAtStartSymbol), nullptr);
}

// --- executables and processes ---

TEST_P(EnvContractTest, OpenExecutableRefusesWhatCannotRun) {
  const NonRegularFile fifo(temp_, "fifo");
  ASSERT_FALSE(fifo.path().empty());
#ifdef _WIN32
  const std::u16string zeros = kDevicePath;
#else
  // Through a link: the file it names is judged.
  ASSERT_EQ(::symlink("/dev/zero", temp_.file("zeros").c_str()), 0);
  // The device behind the link yields bytes without end, so it must be refused by its type: a copy
  // or a read to the end would not finish.
  const std::u16string zeros = tempPath("zeros");
#endif
  // Sparse: the size alone must refuse it, before anything is read.
  writeFileBytes(temp_.file("huge"), "");
  // One byte past the limit, the smallest size that must be refused.
  std::filesystem::resize_file(std::filesystem::u8path(temp_.file("huge")),
                               platform::kMaxExecutableBytes + 1);
#ifndef _WIN32
  // Without the execute bits the file could be turned down with kPlatformAccessDenied, and the
  // size check would go untested.
  ASSERT_EQ(::chmod(temp_.file("huge").c_str(), 0755), 0);
#endif
  const std::pair<std::u16string, int32_t> cases[] = {
      {tempPath("missing"), platform::kPlatformFileNotFound},
      {temp_.widePath(), platform::kPlatformAccessDenied},
      {fifo.path(), platform::kPlatformAccessDenied},
      {zeros, platform::kPlatformAccessDenied},
      {tempPath("huge"), platform::kPlatformFileTooLarge},
      {u"", platform::kPlatformInvalidParameter},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(platform::utf16ToUtf8(path));
    // Any value but -1 will do: the check below then shows that a failed open resets the
    // descriptor, so a caller can't close an unrelated one by mistake.
    int fd = 99;
    EXPECT_EQ(env().openExecutable(path, &fd), expected);
    EXPECT_EQ(fd, -1);
  }
}

TEST_P(EnvContractTest, OpenExecutableGivesADescriptorClosedOnExec) {
  int fd = -1;
  ASSERT_EQ(env().openExecutable(windowsPath(kRecorder), &fd), platform::kPlatformOk);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(descriptorIsOpen(fd));
  // Without close-on-exec, a program started from another thread while this descriptor is open
  // would inherit it.
  EXPECT_FALSE(descriptorPassesToPrograms(fd));
  env().closeExecutable(fd);
  EXPECT_FALSE(descriptorIsOpen(fd));
}

TEST_P(EnvContractTest, ArgumentsArriveUnchangedAndNoShellRuns) {
  const std::string t = temp_.path();
  // Nearly every piece would have an effect under sh or cmd: command substitution, a pipe, a
  // redirection, a glob, %PATH%, a caret. The folder's path stands unquoted after > and after
  // touch, so this relies on a temporary path without blanks.
  const std::u16string commandLine = platform::utf8ToUtf16(
      "recorder \"$(touch " + t + "/x)\" ; | & > " + t + "/y * \"a b\" \"say \\\"hi\\\"\" " +
      "back\\slash 'single' `touch " + t + "/z` \xC3\xBCml\xC3\xA4ut %PATH% ^& !x!");
  const std::optional<RecordedRun> run = record(commandLine);
  ASSERT_TRUE(run);
  // Splitting follows the Windows rules: "say \"hi\"" arrives as one argument with its inner
  // quotes, single quotes stay as ordinary characters, and the text in backticks falls apart at
  // its blank into two arguments.
  EXPECT_THAT(run->arguments, ::testing::ElementsAre(
                                  "recorder", "$(touch " + t + "/x)", ";", "|", "&", ">", t + "/y",
                                  "*", "a b", "say \"hi\"", "back\\slash", "'single'", "`touch",
                                  t + "/z`", "\xC3\xBCml\xC3\xA4ut", "%PATH%", "^&", "!x!"));
  // The arguments alone could look right even if a shell had run as well, so the files its touch
  // commands and redirection would create are checked too.
  for (const char* name : {"x", "y", "z"}) {
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(temp_.file(name))))
        << name << " was made by a shell";
  }
}

TEST_P(EnvContractTest, TheFirstArgumentDoesNotChooseTheProgram) {
  const std::string touched = temp_.file("x");
#ifdef _WIN32
  const std::string program = "cmd.exe", option = "/c", action = "type nul > " + touched;
#else
  const std::string program = "/bin/sh", option = "-c", action = "touch " + touched;
#endif
  // record() opens the recorder whatever the line says, while the first word names a real shell.
  // If startProcess picked the program by that word, the shell would create the file and no record
  // would arrive.
  const std::optional<RecordedRun> run =
      record(platform::utf8ToUtf16(program + " " + option + " \"" + action + "\""));
  ASSERT_TRUE(run);
  EXPECT_THAT(run->arguments, ::testing::ElementsAre(program, option, action));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(touched)));
}

TEST_P(EnvContractTest, AnEmptyCommandLineGivesOneEmptyArgument) {
  // splitCommandLine gives no entries for an empty line, as CommandLineTest shows, yet the program
  // must still find an argv[0]. Programs commonly read it without checking argc.
  const std::optional<RecordedRun> run = record(u"");
  ASSERT_TRUE(run);
  EXPECT_THAT(run->arguments, ::testing::ElementsAre(""));
}

TEST_P(EnvContractTest, ReportsThePidAndLeavesNoChildBehind) {
  int32_t pid = 0;
  const std::optional<RecordedRun> run = record(u"recorder", &pid);
  ASSERT_TRUE(run);
  // The recorder reports its own id, so this catches an Env that returns the id of an intermediate
  // process instead of the program's.
  EXPECT_EQ(pid, run->processId);
  EXPECT_NE(pid, static_cast<int32_t>(platform::currentProcessId()));
#ifdef _WIN32
  // Nothing to reap on Windows, but a handle of the process kept here would keep it known by
  // its id after its end. Polled: nothing signals that the id is gone (wine lets it go a few
  // hundred milliseconds after the end).
  const auto deadline = std::chrono::steady_clock::now() + kRecordLimit;
  bool known = true;
  while (known && std::chrono::steady_clock::now() < deadline) {
    // Opening by id succeeds as long as the process runs or some handle to it is open. The handle
    // obtained here counts as well, so it is closed before each new try, or the loop would keep
    // the id alive by itself.
    const HANDLE program = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    known = program != nullptr;
    if (known) {
      ::WaitForSingleObject(program, 100);
      ::CloseHandle(program);
      std::this_thread::sleep_for(10ms);
    }
  }
  EXPECT_FALSE(known) << "a handle of the program stayed open";
#else
  // The program is a grandchild and its parent has been reaped: nothing here to wait for.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  // ECHILD means this process has no children at all; a zombie or a running child would give a
  // different result. The check therefore relies on no other code in the test process leaving a
  // child of its own.
  EXPECT_EQ(errno, ECHILD);
#endif
}

TEST_P(EnvContractTest, TheProgramInheritsNoDescriptorButTheStandardOnes) {
  std::optional<RecordedRun> run;
  {
    const LeakyDescriptor leaky(temp_);
    // Without an inheritable descriptor in place the record would be empty anyway and the test
    // would prove nothing.
    ASSERT_TRUE(leaky.valid());
    // Runs inside the scope so that the descriptor is still open when the program starts.
    run = record(u"recorder");
  }
  ASSERT_TRUE(run);
  EXPECT_EQ(run->inheritedDescriptors, "");
}

TEST_P(EnvContractTest, StartProcessFailures) {
  struct Case {
    const char* name;
    std::string contents;
    // Used on POSIX alone; the rows for Windows set it to 0.
    mode_t mode;
    int32_t expected;
  };
  const Case cases[] = {
#ifdef _WIN32
      // Windows knows no execute bit; a script is no program to CreateProcessW.
      {"script", "#!/bin/sh\necho hello\n", 0, platform::kPlatformBadExecutable},
      {"truncated program", "MZ", 0, platform::kPlatformBadExecutable},
#else
      {"not executable", "#!/bin/sh\necho hello\n", 0644, platform::kPlatformAccessDenied},
#endif
      {"no program format", "\x01\x02 neither ELF nor script", 0755,
       platform::kPlatformBadExecutable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = temp_.file(c.name);
    writeFileBytes(path, c.contents);
#ifndef _WIN32
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
#endif
    // A value no successful start reports. It must survive each failure, so `pid` is written on
    // success and at no other time.
    int32_t pid = -7;
    EXPECT_EQ(start(path, u"program", &pid), c.expected);
    EXPECT_EQ(pid, -7);
  }
  int32_t pid = -7;
  EXPECT_EQ(env().startProcess(-1, u"program", &pid), platform::kPlatformInvalidParameter);
  int fd = -1;
  ASSERT_EQ(env().openExecutable(windowsPath(kRecorder), &fd), platform::kPlatformOk);
  // The explicit length keeps the NUL inside the string; without it the literal would end after
  // "a". An argument can't carry a NUL to a program, so the line has to be refused rather than cut
  // short.
  EXPECT_EQ(env().startProcess(fd, std::u16string(u"a\0b", 3), &pid),
            platform::kPlatformInvalidParameter);
  // A refused start leaves the descriptor with the caller, as a successful one does.
  env().closeExecutable(fd);
  EXPECT_EQ(pid, -7);
}

// --- waitForSockets and socketExists ---

using platform::kNoSocket;
using platform::kSocketFailed;
using platform::kSocketReadable;
using platform::kSocketWritable;
using platform::SocketWatch;

// Held open so that the sockets of a case are numbered past what select(2) can take.
constexpr int kBallast = 1100;

#ifdef _WIN32
// Winsock has no socketpair: two ends of a loopback connection.
class SocketPair {
 public:
  SocketPair() {
    WSADATA data{};
    // Winsock counts startups, so each pair can do its own, matched by the WSACleanup in the
    // destructor.
    EXPECT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    auto* named = reinterpret_cast<sockaddr*>(&address);
    // The port is still 0 here, which lets the system choose a free one. getsockname then writes
    // the chosen port back into `address`, and connect uses it.
    EXPECT_EQ(::bind(listener, named, sizeof address), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    EXPECT_EQ(::getsockname(listener, named, &length), 0);
    ends_[1] = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Works on a single thread because the listener's backlog completes the connection before
    // accept is called.
    EXPECT_EQ(::connect(ends_[1], named, sizeof address), 0);
    ends_[0] = ::accept(listener, nullptr, nullptr);
    EXPECT_NE(ends_[0], INVALID_SOCKET);
    ::closesocket(listener);
  }
  // The sockets have to be closed before WSACleanup, after which Winsock calls may fail.
  ~SocketPair() {
    closeEnd(0);
    closeEnd(1);
    ::WSACleanup();
  }
  platform::SocketHandle reader() const { return static_cast<platform::SocketHandle>(ends_[0]); }
  platform::SocketHandle writer() const { return static_cast<platform::SocketHandle>(ends_[1]); }
  void send() const { EXPECT_EQ(::send(ends_[1], "x", 1, 0), 1); }
  // Safe to call twice: the slot is cleared, so the destructor does not close a handle that a test
  // has closed already and that the system may have given out again.
  void closeEnd(int end) {
    if (ends_[end] != INVALID_SOCKET) ::closesocket(ends_[end]);
    ends_[end] = INVALID_SOCKET;
  }

 private:
  SOCKET ends_[2] = {INVALID_SOCKET, INVALID_SOCKET};
};
#else
class SocketPair {
 public:
  // The two ends are numbered by the system at this point, so anything meant to push the numbers
  // up has to be opened earlier.
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_), 0); }
  ~SocketPair() {
    closeEnd(0);
    closeEnd(1);
  }
  int reader() const { return ends_[0]; }
  int writer() const { return ends_[1]; }
  void send() const { EXPECT_EQ(::write(ends_[1], "x", 1), 1); }
  void closeEnd(int end) {
    if (ends_[end] >= 0) ::close(ends_[end]);
    ends_[end] = -1;
  }

 private:
  int ends_[2] = {-1, -1};
};
#endif

int waitReadable(Env& env, platform::SocketHandle fd, uint32_t milliseconds,
                 bool* readable = nullptr) {
  SocketWatch watch{fd, kSocketReadable, 0};
  const int result = env.waitForSockets(&watch, 1, milliseconds);
  // An exact comparison: a socket that is readable and also marked failed counts as not readable
  // here.
  if (readable) *readable = watch.ready == kSocketReadable;
  return result;
}

TEST_P(EnvContractTest, WaitReportsAReadableSocket) {
  SocketPair pair;
  pair.send();
  bool readable = false;
  EXPECT_EQ(waitReadable(env(), pair.reader(), 1000, &readable), 1);
  EXPECT_TRUE(readable);
}

TEST_P(EnvContractTest, WaitTimesOutWithZero) {
  SocketPair pair;
  const auto before = std::chrono::steady_clock::now();
  // Starts as true so that the timeout has to turn it off.
  bool readable = true;
  EXPECT_EQ(waitReadable(env(), pair.reader(), 30, &readable), 0);
  // One millisecond below the 30 asked for, to allow for rounding between the system's timer and
  // this clock.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 29ms);
  EXPECT_FALSE(readable);
}

TEST_P(EnvContractTest, WaitReportsWhatEachSocketIsReadyFor) {
  SocketPair quiet;
  SocketPair sent;
  sent.send();
  SocketPair hungUp;
  hungUp.closeEnd(1);
  // Each `ready` starts with stale bits, which the call must overwrite even in the entries it does
  // not watch.
  SocketWatch watches[] = {
      {quiet.reader(), kSocketReadable, 7},                   // nothing to read
      {sent.reader(), kSocketReadable | kSocketWritable, 7},  // both
      {quiet.writer(), kSocketWritable, 7},                   // room to write
      {hungUp.reader(), kSocketReadable, 7},                  // the peer is gone: reads 0
      {sent.writer(), 0, 7},                                  // wants nothing: not watched
      {kNoSocket, kSocketReadable, 7},                        // no socket: not watched
  };
  const uint32_t expected[] = {
      0, kSocketReadable | kSocketWritable, kSocketWritable, kSocketReadable, 0, 0};
  // Counts sockets, not conditions: sent.reader() is ready for two things and adds one,
  // quiet.writer() and hungUp.reader() add one each, which makes 3.
  EXPECT_EQ(env().waitForSockets(watches, std::size(watches), 1000), 3);
  for (size_t i = 0; i < std::size(watches); ++i) {
    SCOPED_TRACE(i);
    // The failed bit is masked out because a system may report the closed peer as a failure in
    // addition to readable.
    EXPECT_EQ(watches[i].ready & ~kSocketFailed, expected[i]);
  }
}

#ifdef _WIN32
// A Winsock fd_set is an array of FD_SETSIZE (64) handles, and handle values pass that number
// anyway: what must hold is a wait on more sockets than the array has room for.
TEST_P(EnvContractTest, WaitTakesMoreSocketsThanAnFdSetHolds) {
  // Held by pointer because copying a SocketPair while the vector grows would leave two owners
  // closing the same sockets.
  std::vector<std::unique_ptr<SocketPair>> pairs;
  std::vector<SocketWatch> watches;
  // 64 + 36 = 100 sockets. The byte goes to the last of them, which a wait that dropped everything
  // past the first 64 would miss.
  for (int k = 0; k < FD_SETSIZE + 36; ++k) {
    pairs.push_back(std::make_unique<SocketPair>());
    watches.push_back({pairs.back()->reader(), kSocketReadable, 7});
  }
  EXPECT_EQ(env().waitForSockets(watches.data(), watches.size(), 0), 0);
  pairs.back()->send();
  EXPECT_EQ(env().waitForSockets(watches.data(), watches.size(), 5000), 1);
  for (size_t i = 0; i < watches.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(watches[i].ready, i + 1 == watches.size() ? kSocketReadable : 0u);
  }
}
#else
TEST_P(EnvContractTest, WaitTakesDescriptorsPastTheSelectLimit) {
  // Must come before the pair: descriptors get the lowest free number, so the ballast is what
  // pushes the sockets past the limit.
  const DescriptorBallast ballast(kBallast);
  if (!ballast.held()) GTEST_SKIP() << "the hard descriptor limit is too low";
  SocketPair pair;
  ASSERT_GT(pair.reader(), kSelectDescriptorLimit);
  EXPECT_EQ(waitReadable(env(), pair.reader(), 0), 0);
  // A wake-up from another thread ends the wait at once.
  const auto before = std::chrono::steady_clock::now();
  // It doesn't matter whether the byte goes out before or after the wait begins, since it stays in
  // the socket until read.
  std::thread sender([&] { pair.send(); });
  bool readable = false;
  EXPECT_EQ(waitReadable(env(), pair.reader(), 5000, &readable), 1);
  sender.join();
  EXPECT_TRUE(readable);
  // Less than the 5 s timeout, so the wait was ended by the byte and not by running out.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 4s);
  EXPECT_TRUE(env().socketExists(pair.reader()));
}
#endif

TEST_P(EnvContractTest, AWaitOnASocketThatIsGoneFails) {
  SocketPair live;
  live.send();
  SocketPair pair;
  const platform::SocketHandle gone = pair.reader();
  pair.closeEnd(0);
  // The live socket has data, so an implementation that skipped the closed one would return 1. One
  // bad entry has to fail the whole call.
  SocketWatch watches[] = {{live.reader(), kSocketReadable, 0}, {gone, kSocketReadable, 0}};
  EXPECT_EQ(env().waitForSockets(watches, std::size(watches), 1000), -1);
}

// Winsock reports a failed connect among the exceptions, not the writable sockets.
TEST_P(EnvContractTest, AFailedConnectIsReportedAsFailed) {
  const RefusedConnection refused;
  ASSERT_NE(refused.socket(), kNoSocket);
  SocketWatch watch{refused.socket(), kSocketWritable, 0};
  EXPECT_EQ(env().waitForSockets(&watch, 1, 5000), 1);
  // The failure is reported without being asked for, and together with writable, so a caller that
  // looks at the writable bit alone still wakes up.
  EXPECT_EQ(watch.ready, kSocketWritable | kSocketFailed);
}

TEST_P(EnvContractTest, SocketExistsWhileItsDescriptorIsOpen) {
  SocketPair pair;
  // Kept in a local because closeEnd replaces the pair's own copy with the invalid value.
  const platform::SocketHandle reader = pair.reader();
  EXPECT_TRUE(env().socketExists(reader));
  pair.closeEnd(0);
  const std::pair<platform::SocketHandle, bool> cases[] = {
      {pair.writer(), true},
      {reader, false},
      {kNoSocket, false},
      // No descriptor has that number, nor a Windows handle (a multiple of 4).
      {std::numeric_limits<platform::SocketHandle>::max(), false},
  };
  for (const auto& [socket, exists] : cases) {
    SCOPED_TRACE(socket);
    EXPECT_EQ(env().socketExists(socket), exists);
  }
}

#ifdef _WIN32
TEST_P(EnvContractTest, AnInterruptedWaitGoesOn) {
  GTEST_SKIP() << "Windows has no signals that cut a socket wait short";
}
#else
// Written by the signal handler and read by the test's thread, so it has to be atomic.
std::atomic<int> signalsCaught{0};

void countSignal(int) {
  ++signalsCaught;
}

TEST_P(EnvContractTest, AnInterruptedWaitGoesOn) {
  struct sigaction counting {};
  struct sigaction previous {};
  counting.sa_handler = countSignal;  // no SA_RESTART: the wait would give up with EINTR
  ASSERT_EQ(::sigaction(SIGUSR1, &counting, &previous), 0);
  SocketPair pair;
  std::atomic<bool> waiting{false};
  std::atomic<bool> ended{false};
  // A value the wait does not return, so a waiter that never stored its result is told apart from
  // a failed wait. A plain int is enough, as it is read after the join.
  int result = -2;
  std::thread waiter([&] {
    // Set before the wait is entered, so the first signal may arrive too early to interrupt
    // anything. Sending up to three makes it likely that one lands inside the wait.
    waiting = true;
    result = waitReadable(env(), pair.reader(), 5000);
    ended = true;
  });
  while (!waiting) std::this_thread::yield();
  // A wait that gives up on a signal ends the waiter. The wait for each handler is bounded:
  // ThreadSanitizer may hold a handler back until the wait returns.
  for (int k = 0; k < 3 && !ended; ++k) {
    const int before = signalsCaught;
    ::pthread_kill(waiter.native_handle(), SIGUSR1);
    const auto limit = std::chrono::steady_clock::now() + 200ms;
    while (signalsCaught == before && !ended && std::chrono::steady_clock::now() < limit) {
      std::this_thread::yield();
    }
  }
  // Ends a wait that survived the signals with a result of 1. One that gave up has already stored
  // something else, and without the byte even a correct wait would time out with 0.
  pair.send();
  // Joined before the old handler is restored: a signal still pending for the waiter would
  // otherwise meet the previous action, which by default ends the process.
  waiter.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(result, 1);
}
#endif

}  // namespace
}  // namespace mrv::test
