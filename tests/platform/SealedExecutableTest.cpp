// What openExecutable hands out is a fixed copy: rewriting the file afterwards, in place, changes
// neither what a check through the descriptor reads nor what starts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "EnvTestHelpers.h"
#include "mrv/platform/Env.h"
#include "support/TempFolder.h"

namespace mrv::platform {
namespace {

using namespace std::chrono_literals;

TEST(SealedExecutable, RewritingTheFileAfterOpeningChangesNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows refuses the rewrite itself while the file is held: see "
                  "LockedExecutableTest";
#endif
  test::TempFolder folder;
  const std::string program = folder.file("program");
  std::filesystem::copy_file(MRV_ARGV_RECORDER_PATH, program);
  ::chmod(program.c_str(), 0755);
  Env* env = Env::defaultEnv();
  int descriptor = -1;
  ASSERT_EQ(env->openExecutable(test::windowsPath(program), &descriptor), kPlatformOk);
  const std::string original = test::readFileBytes(program);
  // In place, same inode: a writer who can modify the file itself.
  test::writeFileBytes(program, "#!/bin/sh\ntouch " + folder.file("hijacked") + "\n");
  std::string seen;
  ASSERT_EQ(env->readFile(test::windowsPath("/proc/self/fd/" + std::to_string(descriptor)), &seen),
            kPlatformOk);
  EXPECT_EQ(seen, original);
  const std::string output = folder.file("record");
  test::ScopedEnv recordTo("MRV_ARGV_RECORD", output);
  EXPECT_EQ(env->startProcess(descriptor, u"program one", nullptr), kPlatformOk);
  env->closeExecutable(descriptor);
  const auto record = test::waitForFile(output, 5s);
  ASSERT_TRUE(record.has_value());
  const auto run = test::parseRecord(*record);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->arguments, (std::vector<std::string>{"program", "one"}));
  EXPECT_FALSE(std::filesystem::exists(folder.file("hijacked")));
}

}  // namespace
}  // namespace mrv::platform
