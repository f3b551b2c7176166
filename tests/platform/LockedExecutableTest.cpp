// On Windows openExecutable holds the file itself, shared for reading only: until
// closeExecutable nobody can write, replace, rename or delete it, so what a caller checks is
// what starts. A read of its path goes through the held handle.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "EnvTestHelpers.h"
#include "mrv/platform/Env.h"
#include "mrv/platform/Text.h"
#include "support/TempFolder.h"

namespace mrv::platform {
namespace {

using namespace std::chrono_literals;

std::wstring wide(const std::string& path) {
  const std::u16string text = test::windowsPath(path);
  return std::wstring(text.begin(), text.end());
}

bool writeInPlace(const std::string& path) {
  const HANDLE file = ::CreateFileW(wide(path).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool done = ::WriteFile(file, "MZ", 2, &written, nullptr) && written == 2;
  ::CloseHandle(file);
  return done;
}

struct Change {
  const char* name;
  std::function<bool(const std::string& program)> succeeds;
};

const Change kChanges[] = {
    {"write", writeInPlace},
    {"rename",
     [](const std::string& program) {
       return ::MoveFileExW(wide(program).c_str(), wide(program + ".moved").c_str(), 0) != FALSE;
     }},
    {"replace",
     [](const std::string& program) {
       test::writeFileBytes(program + ".other", "other");
       return ::MoveFileExW(wide(program + ".other").c_str(), wide(program).c_str(),
                            MOVEFILE_REPLACE_EXISTING) != FALSE;
     }},
    {"delete",
     [](const std::string& program) { return ::DeleteFileW(wide(program).c_str()) != FALSE; }},
};

class LockedExecutableTest : public ::testing::Test {
 protected:
  // A fresh copy of the argv recorder at `program`.
  std::string copyOfRecorder(const std::string& program) {
    EXPECT_TRUE(::CopyFileW(wide(MRV_ARGV_RECORDER_PATH).c_str(), wide(program).c_str(), TRUE));
    return program;
  }

  int open(const std::string& program) {
    int descriptor = -1;
    EXPECT_EQ(env_->openExecutable(test::windowsPath(program), &descriptor), kPlatformOk);
    return descriptor;
  }

  // What readFile of `program` gives must be the recorder copied there.
  void expectTheRecorderIsRead(const std::string& program) {
    std::string seen;
    EXPECT_EQ(env_->readFile(test::windowsPath(program), &seen), kPlatformOk);
    EXPECT_EQ(seen, test::readFileBytes(MRV_ARGV_RECORDER_PATH));
  }

  // Starts what `descriptor` holds and gives the descriptor back; *run is what the recorder
  // saw, once it has ended (so that its file can go).
  int32_t startAndRecord(int descriptor, const std::u16string& commandLine,
                         std::optional<test::RecordedRun>* run) {
    const std::string output = folder_.file("record");
    test::ScopedEnv recordTo("MRV_ARGV_RECORD", output);
    int32_t processId = 0;
    const int32_t started = env_->startProcess(descriptor, commandLine, &processId);
    env_->closeExecutable(descriptor);
    if (started != kPlatformOk) return started;
    *run = test::waitForRecord(output, 5s);
    test::waitForProcessEnd(processId, 5s);
    return started;
  }

  test::TempFolder folder_;
  Env* env_ = Env::defaultEnv();
};

TEST_F(LockedExecutableTest, NothingChangesTheFileUntilItIsClosed) {
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.name);
    const std::string program = copyOfRecorder(folder_.file(std::string(change.name) + ".exe"));
    const int descriptor = open(program);
    ASSERT_GE(descriptor, 0);
    EXPECT_FALSE(change.succeeds(program)) << "changed while held";
    env_->closeExecutable(descriptor);
    EXPECT_TRUE(change.succeeds(program)) << "still locked after closeExecutable";
  }
}

TEST_F(LockedExecutableTest, TheHeldFileStartsAndCanBeRead) {
  const std::string program = copyOfRecorder(folder_.file("program.exe"));
  const int descriptor = open(program);
  ASSERT_GE(descriptor, 0);
  expectTheRecorderIsRead(program);
  std::optional<test::RecordedRun> run;
  EXPECT_EQ(startAndRecord(descriptor, u"program one", &run), kPlatformOk);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->arguments, (std::vector<std::string>{"program", "one"}));
}

// Windows refuses to rename a folder above an open file; wine, on a POSIX file system, lets it
// happen. Then the path leads to another file: what is read must still be the held one, and
// what starts the held one or nothing.
TEST_F(LockedExecutableTest, AHeldFileIsReadAsItselfAndNothingElseStartsWhenItsPathMoves) {
  const std::string folder = folder_.file("service");
  ASSERT_TRUE(::CreateDirectoryW(wide(folder).c_str(), nullptr));
  const std::string program = copyOfRecorder(folder + "\\program.exe");
  const int descriptor = open(program);
  ASSERT_GE(descriptor, 0);
  if (!::MoveFileExW(wide(folder).c_str(), wide(folder + ".old").c_str(), 0)) {
    env_->closeExecutable(descriptor);
    GTEST_SKIP() << "the folder of a held file cannot be renamed here";
  }
  ASSERT_TRUE(::CreateDirectoryW(wide(folder).c_str(), nullptr));
  test::writeFileBytes(program, "not the program that was checked");
  expectTheRecorderIsRead(program);
  // What now lies at the old path is no program: an attempt to start it fails otherwise.
  std::optional<test::RecordedRun> run;
  const int32_t started = startAndRecord(descriptor, u"held", &run);
  if (started == kPlatformOk) {
    EXPECT_TRUE(run.has_value()) << "the held program did not run";
  } else {
    EXPECT_EQ(started, kPlatformAccessDenied);
  }
}

TEST_F(LockedExecutableTest, OnlyDescriptorsOfOpenExecutablesAreTaken) {
  // A handle of this process that openExecutable did not hand out.
  const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  const int foreign = static_cast<int>(HandleToLong(event));
  EXPECT_EQ(env_->startProcess(foreign, u"program", nullptr), kPlatformInvalidParameter);
  env_->closeExecutable(foreign);
  EXPECT_EQ(::WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "was closed";
  ::CloseHandle(event);
  const int descriptor = open(copyOfRecorder(folder_.file("closed.exe")));
  env_->closeExecutable(descriptor);
  EXPECT_EQ(env_->startProcess(descriptor, u"program", nullptr), kPlatformInvalidParameter);
}

}  // namespace
}  // namespace mrv::platform
