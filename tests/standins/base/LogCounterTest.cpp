// logAddCounter: counters.txt in the log folder.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/mrvLog.h"
#include "support/ChildTestProcess.h"
#include "support/TempFolder.h"

namespace {

using namespace std::string_literals;
using mrv::test::readFileBytes;
using mrv::test::writeFileBytes;

class LogCounter : public ::testing::Test {
 protected:
  std::string counters() const { return readFileBytes(folder_.file("counters.txt")); }

  // Must come before logPath_, which is initialised from its path.
  mrv::test::TempFolder folder_;
  mrv::test::ScopedEnv logPath_{"MARVO_LOG_PATH", folder_.path()};
};

TEST_F(LogCounter, AddsCreateCountersAndAccumulate) {
  ASSERT_EQ(logAddCounter(u"downloads", 5), MRV_RUNTIME_OK);
  ASSERT_EQ(logAddCounter(u"failures", 1), MRV_RUNTIME_OK);
  ASSERT_EQ(logAddCounter(u"downloads", -2), MRV_RUNTIME_OK);
  // The name itself holds an '='. The second add finds the counter again only if the line "n=1=4"
  // is split at its last '=', giving "n=1" and 4.
  ASSERT_EQ(logAddCounter(u"n=1", 4), MRV_RUNTIME_OK);
  ASSERT_EQ(logAddCounter(u"n=1", 4), MRV_RUNTIME_OK);
  ASSERT_EQ(logAddCounter(u"Zähler", 1), MRV_RUNTIME_OK);
  // Counters stand in the order they were first added, with 5 - 2 = 3 for downloads, and names are
  // stored as UTF-8.
  EXPECT_EQ(counters(), "downloads=3\nfailures=1\nn=1=8\nZ\xc3\xa4hler=1\n");
}

TEST_F(LogCounter, ValuesAreSixtyFourBitAndHeldAtTheLimits) {
  // 4294967295 is the largest 32-bit value, so adding 1 needs a wider counter. The other two are
  // the limits of a signed 64-bit value, where an add is accepted but changes nothing instead of
  // wrapping round.
  writeFileBytes(folder_.file("counters.txt"),
                 "big=4294967295\ntop=9223372036854775807\nbottom=-9223372036854775808\n");
  ASSERT_EQ(logAddCounter(u"big", 1), MRV_RUNTIME_OK);
  ASSERT_EQ(logAddCounter(u"top", 1), MRV_RUNTIME_OK);
  ASSERT_EQ(logAddCounter(u"bottom", -1), MRV_RUNTIME_OK);
  EXPECT_EQ(counters(), "big=4294967296\ntop=9223372036854775807\nbottom=-9223372036854775808\n");
}

TEST_F(LogCounter, ACorruptFileKeepsWhatCanBeRead) {
  // Lines without '=', without a name, or with a value that is empty, has trailing text or exceeds
  // 64 bits are dropped. A CR at the end is ignored, a name that is not UTF-8 is kept, and the
  // first of two equal names wins, so good is 7 + 1 = 8. The last line counts even without a
  // newline. The s suffix keeps the text after the NUL bytes.
  writeFileBytes(folder_.file("counters.txt"),
                 "good=7\r\ngarbage line\n=5\nbad=12x\nempty=\n\xff\xfe=3\n"
                 "\0\0junk\nhuge=99999999999999999999\ngood=100\nlast=2"s);
  ASSERT_EQ(logAddCounter(u"good", 1), MRV_RUNTIME_OK);
  EXPECT_EQ(counters(), "good=8\n\xff\xfe=3\nlast=2\n");
}

TEST_F(LogCounter, BadNamesAreRefusedAndWriteNothing) {
  EXPECT_EQ(logAddCounter(nullptr, 1), MRV_RUNTIME_INVALID_PARAMETER);
  EXPECT_EQ(logAddCounter(u"", 1), MRV_RUNTIME_INVALID_PARAMETER);
  // A line break inside a name would split its entry in two when the file is read back.
  EXPECT_EQ(logAddCounter(u"two\nlines", 1), MRV_RUNTIME_INVALID_PARAMETER);
  EXPECT_EQ(logAddCounter(u"cr\r", 1), MRV_RUNTIME_INVALID_PARAMETER);
  EXPECT_EQ(counters(), "");
}

TEST_F(LogCounter, AMissingLogFolderIsCreated) {
  // Replaces the fixture's setting for this test; neither "a" nor "a/b" has been made, so both
  // levels have to be created.
  mrv::test::ScopedEnv nested("MARVO_LOG_PATH", folder_.file("a/b"));
  ASSERT_EQ(logAddCounter(u"x", 1), MRV_RUNTIME_OK);
  EXPECT_EQ(readFileBytes(folder_.file("a/b/counters.txt")), "x=1\n");
}

constexpr int kIncrements = 40;

void addMany() {
  // ASSERT_EQ leaves just this function on failure, so a refused add also shows in the caller's
  // total.
  for (int i = 0; i < kIncrements; ++i) ASSERT_EQ(logAddCounter(u"hits", 1), MRV_RUNTIME_OK);
}

TEST_F(LogCounter, ConcurrentThreadsLoseNoIncrement) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(addMany);
  for (auto& t : threads) t.join();
  // 8 threads times 40 adds make 320; a read and write that overlapped with another thread's would
  // lose some.
  EXPECT_EQ(counters(), "hits=" + std::to_string(kThreads * kIncrements) + "\n");
}

// A writer of the test below, in a process of its own; the log folder is the parent's.
TEST(LogCounterChild, AddsIncrements) {
  // Without the argument, as in a plain run of all tests, it must not add anything. It does not
  // use the LogCounter fixture, which would point the log path at a folder of its own.
  if (!mrv::test::childTestArgument()) GTEST_SKIP() << "runs only as a child of the test below";
  addMany();
}

TEST_F(LogCounter, ConcurrentProcessesLoseNoIncrement) {
  constexpr int kChildren = 3;
  std::vector<std::unique_ptr<mrv::test::ChildTestProcess>> children;
  for (int i = 0; i < kChildren; ++i) {
    children.push_back(
        std::make_unique<mrv::test::ChildTestProcess>("LogCounterChild.AddsIncrements", "1"));
    ASSERT_TRUE(children.back()->started());
  }
  // Adds from this process while the children may be running, so the processes compete for the
  // file. The total is (3 + 1) * 40 = 160.
  addMany();
  for (auto& child : children) EXPECT_TRUE(child->succeeded()) << "increments refused in a child";
  EXPECT_EQ(counters(), "hits=" + std::to_string((kChildren + 1) * kIncrements) + "\n");
}

}  // namespace
