// Every stand-in file that is saved by an atomic replace (ini files, the settings store, the
// counters, the engine's state and pulses): saves killed midway leave no temporary behind once
// the next save has run, the files stay whole, and a replaced file keeps its mode and owner.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/pidfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "host/mrvCmnOS.h"
#include "host/mrvEngLdr.h"
#include "host/mrvLog.h"
#include "host/mrvProperty.h"
#include "support/TempFolder.h"

namespace mrv::test {
namespace {

namespace fs = std::filesystem;

// Large enough that a save spends a while between creating its temporary and renaming it.
constexpr size_t kBlobSize = 128 * 1024;
constexpr int kKills = 50;
constexpr int kEventWaitMilliseconds = 10000;
constexpr uid_t kOtherUser = 65534;
constexpr char16_t kSettingKey[] = u"marvocfg://marvo5/Common/Blob";

std::u16string blob(int round) {
  return std::u16string(kBlobSize, static_cast<char16_t>(u'a' + round % 26));
}

bool isBlob(const std::u16string& value) {
  return value.size() == kBlobSize && value.find_first_not_of(value[0]) == std::u16string::npos;
}

int32_t saveIni(int round) {
  return iniWritePrivateProfileString(u"Common", u"Blob", blob(round).c_str(), u"marvo5.ini");
}

bool iniIsWhole() {
  std::u16string value(kBlobSize + 2, u'\0');
  const uint32_t units = iniGetPrivateProfileString(
      u"Common", u"Blob", u"", value.data(), static_cast<uint32_t>(value.size()), u"marvo5.ini");
  value.resize(units);
  return isBlob(value);
}

int32_t saveSetting(int round) {
  return mrv::settings::SetProperty(kSettingKey, blob(round).c_str());
}

bool settingIsWhole() {
  std::u16string value(kBlobSize + 2, u'\0');
  mrv::settings::GetProperty(kSettingKey, value.data(), static_cast<uint32_t>(value.size()));
  value.resize(std::char_traits<char16_t>::length(value.c_str()));
  return isBlob(value);
}

int32_t addCounter(int) {
  return logAddCounter(u"saves", 1);
}

bool countersAreWhole(const std::string& root) {
  const std::string text = readFileBytes(root + "/log/counters.txt");
  return std::regex_match(text, std::regex("saves=[0-9]+\n"));
}

int32_t insertPulse(int round) {
  uint32_t handle = avldrCreateHandle(0);
  const uint32_t created = handle;
  int32_t result = avldrLoadModule(handle, 32, 0);
  if (result == 0) result = avworkInitialize(0, 0, 0x40000, 0, 0, 0, 0, &handle);
  const std::string pulse(kBlobSize, static_cast<char>('a' + round % 26));
  if (result == 0) {
    result = avscanInsertNewPulse(handle, reinterpret_cast<const uint8_t*>(pulse.data()),
                                  static_cast<uint32_t>(pulse.size()), 0);
  }
  avldrCloseModule(created, 0, 0);
  return result;
}

// The state counts as many pulses as it says (version = count + 1), and every pulse is whole.
bool engineIsWhole(const std::string& root) {
  const std::string state = readFileBytes(root + "/data/engine/state.txt");
  std::smatch numbers;
  if (!std::regex_search(state, numbers,
                         std::regex("version=([0-9]+)\nfirstPulseCount=([0-9]+)\n"))) {
    return false;
  }
  if (std::stoull(numbers[1]) != std::stoull(numbers[2]) + 1) return false;
  const std::regex pulseName("[0-9]+\\.pulse");
  for (const fs::directory_entry& entry : fs::directory_iterator(root + "/data/engine/pulses")) {
    if (!std::regex_match(entry.path().filename().string(), pulseName)) continue;
    const std::string pulse = readFileBytes(entry.path());
    if (pulse.size() != kBlobSize || pulse.find_first_not_of(pulse[0]) != std::string::npos) {
      return false;
    }
  }
  return true;
}

// A folder a save writes in, and the names that may stay in it (a regular expression).
struct WrittenFolder {
  const char* path;  // below the test's root
  const char* kept;
};

struct SaveCase {
  const char* name;
  const char* target;  // the replaced file, below the test's root
  std::vector<WrittenFolder> folders;
  std::string seed;  // a valid file to replace
  int32_t (*save)(int round);
  bool (*whole)(const std::string& root);
};

void PrintTo(const SaveCase& c, std::ostream* out) {
  *out << c.name;
}

const SaveCase kSaveCases[] = {
    {"iniFile",
     "data/marvo5.ini",
     {{"data", R"(marvo5\.ini(\.lock|\.backup)?)"}},
     "[Common]\nBlob=x\n",
     saveIni,
     [](const std::string&) { return iniIsWhole(); }},
    {"settingsStore",
     "data/settings.ini",
     {{"data", R"(settings\.ini(\.lock|\.backup)?)"}},
     "[marvocfg://marvo5/Common]\nBlob=x\n",
     saveSetting,
     [](const std::string&) { return settingIsWhole(); }},
    {"counters",
     "log/counters.txt",
     {{"log", R"(counters\.txt(\.lock|\.backup)?)"}},
     "saves=1\n",
     addCounter,
     countersAreWhole},
    {"engineStore",
     "data/engine/state.txt",
     {{"data/engine", R"(state\.txt(\.lock|\.backup)?|pulses)"},
      {"data/engine/pulses", R"([0-9]+\.pulse)"}},
     "version=1\nfirstPulseCount=0\nsecondPulseCount=0\nlastPulseTime=0\n",
     insertPulse,
     engineIsWhole},
};

class SaveTest : public ::testing::TestWithParam<SaveCase> {
 protected:
  std::string path(const std::string& below) const { return root_.file(below); }

  void seedTarget(mode_t mode) const {
    const std::string target = path(GetParam().target);
    fs::create_directories(fs::path(target).parent_path());
    writeFileBytes(target, GetParam().seed);
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
  }

  // Names in the written folders that no save should leave there.
  std::vector<std::string> debris() const {
    std::vector<std::string> found;
    for (const WrittenFolder& folder : GetParam().folders) {
      const std::regex kept(folder.kept);
      for (const fs::directory_entry& entry : fs::directory_iterator(path(folder.path))) {
        const std::string name = entry.path().filename();
        if (!std::regex_match(name, kept)) found.push_back(std::string(folder.path) + "/" + name);
      }
    }
    return found;
  }

  // Starts a child that saves without end and kills it once a save of it has created a file
  // that should not stay, that is, in the middle of a save.
  void killASaver(int events) const {
    alignas(inotify_event) char stale[4096];
    while (::read(events, stale, sizeof stale) > 0) {
    }
    const pid_t saver = ::fork();
    ASSERT_GE(saver, 0);
    if (saver == 0) {
      for (int round = 0;; ++round) GetParam().save(round);
    }
    const int saverEnd = ::pidfd_open(saver, 0);
    EXPECT_GE(saverEnd, 0);
    const bool caught = waitForDebris(events, saverEnd);
    ::kill(saver, SIGKILL);
    ::waitpid(saver, nullptr, 0);
    ::close(saverEnd);
    EXPECT_TRUE(caught) << "the saver ended or made no temporary";
  }

  // Reads creation events of the written folders until one names a file that should not stay.
  bool waitForDebris(int events, int saverEnd) const {
    for (;;) {
      pollfd waits[2] = {{events, POLLIN, 0}, {saverEnd, POLLIN, 0}};
      if (::poll(waits, 2, kEventWaitMilliseconds) <= 0 || waits[1].revents) return false;
      alignas(inotify_event) char buffer[4096];
      const ssize_t got = ::read(events, buffer, sizeof buffer);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && isUnexpected(event->name)) return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  bool isUnexpected(const std::string& name) const {
    for (const WrittenFolder& folder : GetParam().folders) {
      if (std::regex_match(name, std::regex(folder.kept))) return false;
    }
    return true;
  }

  TempFolder root_;
  ScopedEnv data_{"MARVO_DATA_PATH", root_.file("data")};
  ScopedEnv log_{"MARVO_LOG_PATH", root_.file("log")};
  ScopedEnv settings_{"MARVO_SETTINGS_FILE", std::nullopt};
};

TEST_P(SaveTest, KilledSavesLeaveNoTemporaryOnceTheNextSaveRan) {
  const SaveCase& c = GetParam();
  ASSERT_EQ(c.save(0), 0);
  // A file of the user's whose name looks like a temporary of another program.
  const std::string foreign = path(std::string(c.target) + ".backup");
  writeFileBytes(foreign, "mine");
  const int events = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(events, 0);
  for (const WrittenFolder& folder : c.folders) {
    ASSERT_GE(::inotify_add_watch(events, path(folder.path).c_str(), IN_CREATE | IN_MOVED_TO), 0);
  }
  for (int k = 0; k < kKills && !HasFailure(); ++k) killASaver(events);
  ::close(events);
  EXPECT_TRUE(c.whole(root_.path())) << "a file was left half written";
  ASSERT_EQ(c.save(1), 0);
  EXPECT_EQ(debris(), std::vector<std::string>{});
  EXPECT_TRUE(c.whole(root_.path()));
  EXPECT_EQ(readFileBytes(foreign), "mine");
}

TEST_P(SaveTest, ReplacedFileKeepsItsMode) {
  seedTarget(0644);
  ASSERT_EQ(GetParam().save(1), 0);
  struct stat info {};
  ASSERT_EQ(::stat(path(GetParam().target).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_TRUE(GetParam().whole(root_.path()));
}

TEST_P(SaveTest, ReplacedFileKeepsItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  seedTarget(0644);
  const std::string target = path(GetParam().target);
  ASSERT_EQ(::chown(target.c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(GetParam().save(1), 0);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kOtherUser);
  EXPECT_EQ(info.st_gid, kOtherUser);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

INSTANTIATE_TEST_SUITE_P(Stores, SaveTest, ::testing::ValuesIn(kSaveCases),
                         [](const ::testing::TestParamInfo<SaveCase>& info) {
                           return std::string(info.param.name);
                         });

// The next save removes only temporaries that no save holds any more: one that a live save
// still writes stays.
TEST(SaveSweepTest, SparesTheTemporaryOfASaveInProgress) {
  TempFolder root;
  ScopedEnv data("MARVO_DATA_PATH", root.path());
  const std::string stale = root.file("marvo5.ini.mrv-save.Stale1");
  const std::string live = root.file("marvo5.ini.mrv-save.Live01");
  writeFileBytes(stale, "[Common]\n");
  writeFileBytes(live, "[Common]\n");
  const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ASSERT_EQ(saveIni(1), 0);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live));
  ::close(held);
  ASSERT_EQ(saveIni(2), 0);
  EXPECT_FALSE(fs::exists(live));
}

}  // namespace
}  // namespace mrv::test
