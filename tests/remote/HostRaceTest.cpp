// Host threads starting and unloading the module while workers refresh: no entry point may be
// called after its module was released. The test module records a violation when an entry
// point runs outside its load..unload, or while it is being unloaded; ThreadSanitizer builds
// check the host's own state.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "RemoteTestEnvironment.h"
#include "RemoteTestSupport.h"
#include "remote/RemoteAssistanceHost.h"

namespace mrv::strupdate {
namespace {

constexpr int kRounds = 200;

size_t countOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

TEST(HostRaceTest, NoEntryPointIsCalledAfterItsModuleWasReleased) {
  test::RemoteTestEnvironment environment;
  environment.set("MARVO_PROGRAM_PATH", test::moduleFolder("zra-full"));
  environment.set("MRV_ZRA_CALL_NOTIFIER", "1");
  test::setSetting("marvocfg://marvo5/Common/EnableZRC", "1");
  test::setSetting("marvocfg://marvo5/Common/AccountUID", "acc-1");

  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) started += startRemoteAssistance() ? 1 : 0;
    });
    threads.emplace_back([] {
      for (int round = 0; round < kRounds; ++round) unloadRemoteAssistance();
    });
    threads.emplace_back([] {
      for (int round = 0; round < kRounds; ++round) refreshRemoteControlSettings();
    });
  }
  for (std::thread& thread : threads) thread.join();
  unloadRemoteAssistance();

  const std::vector<std::string> record = environment.zraRecord();
  EXPECT_EQ(std::vector<std::string>{}, test::linesStartingWith(record, "violation"));
  EXPECT_EQ(2u * kRounds, static_cast<size_t>(started.load()));
  EXPECT_GE(countOf(record, "load"), 1u);
  EXPECT_EQ(countOf(record, "load"), countOf(record, "unload"));
}

}  // namespace
}  // namespace mrv::strupdate
