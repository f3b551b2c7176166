// What the stand-ins' saves cost in syncs: one per pulse, of the pulse file under its own name
// (after its rename, so the name is on the disk too); none for counters, ini files and
// settings. fsync, fdatasync and syncfs are defined here; the stand-in libraries bind to these
// definitions, which record the file and pass the call on.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "EngineHandle.h"
#include "host/mrvCmnOS.h"
#include "host/mrvLog.h"
#include "host/mrvProperty.h"
#include "support/TempFolder.h"

namespace {

std::mutex syncedLock;
std::vector<std::string> synced;

void recordSync(int fd) {
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), path, sizeof path - 1);
  std::lock_guard<std::mutex> guard(syncedLock);
  synced.push_back(length > 0 ? std::string(path, static_cast<size_t>(length)) : "?");
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto real = next<int (*)(int)>("fsync");
  recordSync(fd);
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static const auto real = next<int (*)(int)>("fdatasync");
  recordSync(fd);
  return real(fd);
}

extern "C" int syncfs(int fd) {
  static const auto real = next<int (*)(int)>("syncfs");
  recordSync(fd);
  return real(fd);
}

namespace mrv::test {
namespace {

constexpr int kPulses = 20;

std::vector<std::string> takeSynced() {
  std::lock_guard<std::mutex> guard(syncedLock);
  std::vector<std::string> taken;
  taken.swap(synced);
  return taken;
}

std::string pulseFile(int number) {
  const std::string digits = std::to_string(number);
  return "/engine/pulses/" + std::string(8 - digits.size(), '0') + digits + ".pulse";
}

class SyncCountTest : public ::testing::Test {
 protected:
  void SetUp() override { takeSynced(); }

  TempFolder root_;
  ScopedEnv data_{"MARVO_DATA_PATH", root_.file("data")};
  ScopedEnv log_{"MARVO_LOG_PATH", root_.file("log")};
  ScopedEnv settings_{"MARVO_SETTINGS_FILE", std::nullopt};
};

struct SaveCase {
  const char* name;
  int32_t (*save)(int round);
};

const SaveCase kUnsyncedSaves[] = {
    {"ini write",
     [](int round) {
       return iniWritePrivateProfileInt(u"StrUpd", u"RoundTime", round, u"marvo5.ini");
     }},
    {"setting",
     [](int round) {
       return mrv::settings::SetProperty(u"marvocfg://marvo5/Common/Round",
                                         std::u16string(1, u'a' + round).c_str());
     }},
    {"counter", [](int round) { return logAddCounter(u"Updates", round); }},
};

TEST_F(SyncCountTest, CountersIniFilesAndSettingsAreNeverSynced) {
  for (const SaveCase& c : kUnsyncedSaves) {
    SCOPED_TRACE(c.name);
    for (int round = 1; round <= 3; ++round) ASSERT_EQ(c.save(round), MRV_RUNTIME_OK);
    EXPECT_EQ(takeSynced(), std::vector<std::string>{});
  }
}

// The calls the library makes for a pulse: the engine takes it, two counters grow, the three
// session-state keys are written.
TEST_F(SyncCountTest, APulseCostsOneSyncOfItsOwnFile) {
  EngineHandle engine;
  ASSERT_NE(engine.handle(), 0u);
  takeSynced();
  for (int pulse = 1; pulse <= kPulses; ++pulse) {
    SCOPED_TRACE("pulse " + std::to_string(pulse));
    ASSERT_EQ(engine.insert("pulse " + std::to_string(pulse)), MRV_RUNTIME_OK);
    ASSERT_EQ(logAddCounter(u"Updates", 1), MRV_RUNTIME_OK);
    ASSERT_EQ(logAddCounter(u"UpdatesSize", 7), MRV_RUNTIME_OK);
    const std::u16string status = u"0a0b" + std::u16string(1, u'a' + pulse % 26);
    ASSERT_EQ(iniWritePrivateProfileString(u"StrUpd", u"Status", status.c_str(), u"marvo5.ini"),
              MRV_RUNTIME_OK);
    ASSERT_EQ(iniWritePrivateProfileString(u"StrUpd", u"WakeUp", u"0", u"marvo5.ini"),
              MRV_RUNTIME_OK);
    ASSERT_EQ(iniWritePrivateProfileInt(u"StrUpd", u"RoundTime", 300, u"marvo5.ini"),
              MRV_RUNTIME_OK);
    const std::vector<std::string> syncs = takeSynced();
    ASSERT_EQ(syncs.size(), 1u);
    const std::string expected = pulseFile(pulse);
    EXPECT_EQ(syncs[0].substr(syncs[0].size() - std::min(syncs[0].size(), expected.size())),
              expected);
    EXPECT_EQ(readFileBytes(root_.file("data") + expected), "pulse " + std::to_string(pulse));
  }
}

}  // namespace
}  // namespace mrv::test
