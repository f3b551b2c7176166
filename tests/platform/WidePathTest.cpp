// Paths beyond ASCII reach Windows unchanged: as UTF-16, never through the ANSI code page,
// which lacks most of these characters (and under 1252 all but the first two).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "EnvTestHelpers.h"
#include "mrv/platform/Env.h"
#include "mrv/platform/Text.h"
#include "support/TempFolder.h"

namespace mrv::platform {
namespace {

using namespace std::chrono_literals;

// As UTF-8 bytes, each name serving as folder, file and argument. None holds a blank, so each
// stays one argument on a command line.
const char* const kNames[] = {
    "\xC3\xA4rger",              // a umlaut
    "\xE2\x82\xAC",              // euro sign
    "\xCE\xB1\xCE\xB2\xCE\xB3",  // Greek
    "\xE4\xB8\xAD\xE6\x96\x87",  // Chinese
    "\xF0\x9F\x98\x80",          // beyond the BMP: a surrogate pair
};

// Goes through UTF-16 and CopyFileW, so the set-up does not depend on the ANSI code page either.
// Fails if the target exists.
bool copy(const std::string& from, const std::string& to) {
  const std::u16string source = test::windowsPath(from);
  const std::u16string target = test::windowsPath(to);
  return ::CopyFileW(reinterpret_cast<const wchar_t*>(source.c_str()),
                     reinterpret_cast<const wchar_t*>(target.c_str()), TRUE) != FALSE;
}

// Runs each test once for every name, with a temporary folder of its own.
class WidePathTest : public ::testing::TestWithParam<const char*> {
 protected:
  // <temp>\<name>\<name><suffix>, its folder made.
  std::string place(const std::string& suffix) {
    // The name appears twice in the path, so both a folder and a file beyond ASCII are tried. The
    // file itself is left to the caller.
    const std::string folder = temp_.file(GetParam());
    ::CreateDirectoryW(reinterpret_cast<const wchar_t*>(test::windowsPath(folder).c_str()),
                       nullptr);
    return folder + "\\" + GetParam() + suffix;
  }

  test::TempFolder temp_;
  Env* env_ = Env::defaultEnv();
};

INSTANTIATE_TEST_SUITE_P(Names, WidePathTest, ::testing::ValuesIn(kNames));

TEST_P(WidePathTest, ReadsTheFile) {
  const std::string path = place(".txt");
  test::writeFileBytes(path, "contents");
  std::string contents;
  EXPECT_EQ(env_->readFile(test::windowsPath(path), &contents), kPlatformOk);
  EXPECT_EQ(contents, "contents");
}

TEST_P(WidePathTest, LoadsAndFindsTheModule) {
  const std::string path = place(".dll");
  ASSERT_TRUE(copy(MRV_TEST_MODULE_PATH, path));
  ModuleHandle module = nullptr;
  ASSERT_EQ(env_->loadModule(test::windowsPath(path), &module), kPlatformOk);
  EXPECT_NE(env_->findSymbol(module, "mrvPlatformTestValue"), nullptr);
  // Looked up by file name alone, without the folder; it must give the same handle as the load.
  EXPECT_EQ(env_->findLoadedModule(utf8ToUtf16(std::string(GetParam()) + ".dll")), module);
  env_->freeModule(module);
}

TEST_P(WidePathTest, StartsTheProgramWithTheArgument) {
  const std::string program = place(".exe");
  ASSERT_TRUE(copy(MRV_ARGV_RECORDER_PATH, program));
  const std::string output = temp_.file("record");
  // Set before the start, because the new process takes its environment from this one.
  test::ScopedEnv recordTo("MRV_ARGV_RECORD", output);
  int descriptor = -1;
  ASSERT_EQ(env_->openExecutable(test::windowsPath(program), &descriptor), kPlatformOk);
  int32_t processId = 0;
  // The line is "p", a blank and the name, so the program must record exactly two arguments.
  EXPECT_EQ(env_->startProcess(descriptor, utf8ToUtf16(std::string("p ") + GetParam()), &processId),
            kPlatformOk);
  env_->closeExecutable(descriptor);
  const auto run = test::waitForRecord(output, 5s);
  // The record can appear before the process has ended, and Windows does not let a running
  // program's file be deleted, which the temporary folder's removal needs. Waiting comes before
  // the assertion, so it happens even when there is no record.
  test::waitForProcessEnd(processId, 5s);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->arguments, (std::vector<std::string>{"p", GetParam()}));
}

}  // namespace
}  // namespace mrv::platform
