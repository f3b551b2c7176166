// A writer that does per pulse what the library does (the engine takes the pulse, two counters
// grow, three session-state keys are written), killed again and again wherever it happens to
// be: every file stays whole, every pulse the engine took is there, and the session state never
// records a pulse the engine does not hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "EngineHandle.h"
#include "host/mrvCmnOS.h"
#include "host/mrvEngLdr.h"
#include "host/mrvLog.h"
#include "mrv/platform/Text.h"
#include "support/ChildTestProcess.h"
#include "support/TempFolder.h"

namespace mrv::test {
namespace {

namespace fs = std::filesystem;

// Large enough that a write takes a while, so kills land inside writes too.
constexpr size_t kPulseBytes = 64 * 1024;
constexpr size_t kStatusUnits = 4096;
constexpr int kRounds = 16;
constexpr int kPulsesPerChild = 100000;
constexpr auto kProgressLimit = std::chrono::seconds(60);
constexpr auto kProgressPoll = std::chrono::milliseconds(1);
// A writer goes through every kind of save within milliseconds; generous all the same, as a
// sanitizer build on two busy cores writes slowly.
constexpr auto kSaveLimit = std::chrono::seconds(30);
constexpr auto kSavePoll = std::chrono::microseconds(200);
// Each round kills the writer while a save in one of these is under way, in turn: the pulse
// being written, the pulse stored but its count not, the counters, the session state.
const char* const kKillFolders[] = {"data/engine/pulses", "data/engine", "log", "data"};
constexpr char16_t kSection[] = u"StrUpd";
constexpr char16_t kIni[] = u"marvo5.ini";

std::string label(int round, int sequence) {
  return std::to_string(round) + "-" + std::to_string(sequence);
}

char fillFor(const std::string& label) {
  return static_cast<char>('a' + std::hash<std::string>()(label) % 26);
}

// "<label>|" and then one letter that depends on the label: a cut or mixed file shows.
std::string pulseBytes(const std::string& label) {
  std::string pulse = label + "|";
  pulse.resize(kPulseBytes, fillFor(label));
  return pulse;
}

// The label of a whole pulse; nullopt for anything else.
std::optional<std::string> wholePulseLabel(const std::string& bytes) {
  const size_t bar = bytes.find('|');
  if (bytes.size() != kPulseBytes || bar == std::string::npos) return std::nullopt;
  const std::string name = bytes.substr(0, bar);
  if (bytes != pulseBytes(name)) return std::nullopt;
  return name;
}

std::u16string statusFor(const std::string& label) {
  std::u16string status = platform::utf8ToUtf16(label + "|");
  status.resize(kStatusUnits, u'0' + static_cast<char16_t>(fillFor(label) % 10));
  return status;
}

std::u16string readIni(const char16_t* key) {
  std::u16string value(kStatusUnits + 2, u'\0');
  const uint32_t units = iniGetPrivateProfileString(kSection, key, u"", value.data(),
                                                    static_cast<uint32_t>(value.size()), kIni);
  value.resize(units);
  return value;
}

// The writer: its argument is "<round> <acknowledgement file>". A pulse is acknowledged once
// the engine took it, before the counters and the session state are written.
TEST(KilledWriterChild, WritesUntilKilled) {
  const std::optional<std::string> argument = childTestArgument();
  if (!argument) GTEST_SKIP() << "runs only as a child of the test below";
  const size_t space = argument->find(' ');
  ASSERT_NE(space, std::string::npos);
  const int round = std::stoi(argument->substr(0, space));
  const std::string acknowledgements = argument->substr(space + 1);
  EngineHandle engine;
  ASSERT_NE(engine.handle(), 0u);
  std::ofstream acks(acknowledgements, std::ios::app | std::ios::binary);
  for (int sequence = 0; sequence < kPulsesPerChild; ++sequence) {
    const std::string name = label(round, sequence);
    ASSERT_EQ(engine.insert(pulseBytes(name)), MRV_RUNTIME_OK);
    acks << name << "\n" << std::flush;
    logAddCounter(u"Updates", 1);
    logAddCounter(u"UpdatesSize", static_cast<int32_t>(kPulseBytes));
    iniWritePrivateProfileString(kSection, u"Status", statusFor(name).c_str(), kIni);
    iniWritePrivateProfileString(kSection, u"LastPulse", platform::utf8ToUtf16(name).c_str(), kIni);
    iniWritePrivateProfileInt(kSection, u"RoundTime", sequence, kIni);
  }
}

class KilledWriterTest : public ::testing::Test {
 protected:
  std::string engineFile(const std::string& name) const {
    return root_.file("data/engine/" + name);
  }

  // The labels of the complete lines of the acknowledgement file.
  std::vector<std::string> acknowledged() const {
    std::vector<std::string> labels;
    if (!fs::exists(acks_)) return labels;
    const std::string text = readFileBytes(acks_);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      labels.push_back(text.substr(start, end - start));
    }
    return labels;
  }

  bool waitForAcknowledgements(size_t count) const {
    const auto limit = std::chrono::steady_clock::now() + kProgressLimit;
    while (acknowledged().size() < count) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(kProgressPoll);
    }
    return true;
  }

  // The pulse files, in order. Temporaries of killed saves are not among them: the next load
  // removes those.
  std::set<std::string> pulseFiles() const {
    const std::regex pulseName("[0-9]+\\.pulse");
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(engineFile("pulses"))) {
      const std::string name = entry.path().filename().string();
      if (std::regex_match(name, pulseName)) names.insert(name);
    }
    return names;
  }

  // The labels of the stored pulses; a failure for a pulse file that is not whole.
  std::vector<std::string> storedPulses() const {
    std::vector<std::string> labels;
    for (const std::string& name : pulseFiles()) {
      const std::optional<std::string> pulse =
          wholePulseLabel(readFileBytes(engineFile("pulses/" + name)));
      EXPECT_TRUE(pulse) << name << " is not whole";
      if (pulse) labels.push_back(*pulse);
    }
    return labels;
  }

  // Every file whole, the state never ahead of the pulses, every acknowledged pulse stored,
  // and the session state's last pulse among them. Returns the number of stored pulses the
  // state does not count yet.
  size_t checkFiles() const {
    const std::vector<std::string> stored = storedPulses();
    const std::set<std::string> held(stored.begin(), stored.end());
    EXPECT_EQ(held.size(), stored.size()) << "a pulse was stored twice";
    const std::vector<std::string> acks = acknowledged();
    for (const std::string& ack : acks) EXPECT_TRUE(held.count(ack)) << "lost pulse " << ack;

    std::smatch numbers;
    const std::string state = readFileBytes(engineFile("state.txt"));
    const bool stateWhole = std::regex_search(
        state, numbers, std::regex("version=([0-9]+)\r?\nfirstPulseCount=([0-9]+)\r?\n"));
    EXPECT_TRUE(stateWhole) << "state.txt is not whole: " << state;
    if (!stateWhole) return 0;
    const size_t counted = std::stoull(numbers[2]);
    EXPECT_EQ(std::stoull(numbers[1]), counted + 1);
    EXPECT_LE(counted, stored.size()) << "the state counts pulses not stored";
    checkCountersAndSessionState(held, acks.size());
    return stored.size() > counted ? stored.size() - counted : 0;
  }

  void checkCountersAndSessionState(const std::set<std::string>& held, size_t acks) const {
    std::smatch numbers;

    if (fs::exists(root_.file("log/counters.txt"))) {
      const std::string counters = readFileBytes(root_.file("log/counters.txt"));
      ASSERT_TRUE(std::regex_match(counters, numbers,
                                   std::regex("Updates=([0-9]+)\n(UpdatesSize=[0-9]+\n)?")))
          << "counters.txt is not whole: " << counters;
      // Each kill loses at most the increment of the pulse it interrupted.
      EXPECT_LE(std::stoull(numbers[1]), held.size());
      EXPECT_GE(std::stoull(numbers[1]) + kRounds, acks);
    }

    if (!fs::exists(root_.file("data/marvo5.ini"))) return;
    const std::string last = platform::utf16ToUtf8(readIni(u"LastPulse"));
    EXPECT_TRUE(last.empty() || held.count(last)) << "recorded but not stored: " << last;
    const std::u16string status = readIni(u"Status");
    const size_t bar = status.find(u'|');
    ASSERT_NE(bar, std::u16string::npos) << "Status is not whole";
    EXPECT_EQ(status, statusFor(platform::utf16ToUtf8(status.substr(0, bar))))
        << "Status is not whole";
  }

  size_t countTemporaries(const std::string& folder) const {
    size_t found = 0;
    std::error_code missing;
    for (fs::directory_iterator entry(root_.file(folder), missing);
         !missing && entry != fs::directory_iterator(); entry.increment(missing)) {
      if (entry->path().filename().string().find(".mrv-save.") != std::string::npos) ++found;
    }
    return found;
  }

  size_t temporariesLeft() const {
    size_t found = 0;
    for (const char* folder : kKillFolders) found += countTemporaries(folder);
    return found;
  }

  // Until a save in the folder is under way; false when none came in time.
  bool waitForASaveIn(const std::string& folder) const {
    const auto limit = std::chrono::steady_clock::now() + kSaveLimit;
    while (countTemporaries(folder) == 0) {
      if (std::chrono::steady_clock::now() > limit) return false;
      // A sleep, not a yield: on two loaded cores a spinning parent starves the writer.
      std::this_thread::sleep_for(kSavePoll);
    }
    return true;
  }

  TempFolder root_;
  std::string acks_ = root_.file("acks.txt");
  ScopedEnv data_{"MARVO_DATA_PATH", root_.file("data")};
  ScopedEnv log_{"MARVO_LOG_PATH", root_.file("log")};
};

TEST_F(KilledWriterTest, EveryAcknowledgedPulseStaysAndEveryFileIsWhole) {
  int killedInAWrite = 0;
  for (int round = 0; round < kRounds && !HasFatalFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const size_t before = acknowledged().size();
    ChildTestProcess writer("KilledWriterChild.WritesUntilKilled",
                            std::to_string(round) + " " + acks_);
    ASSERT_TRUE(writer.started());
    const char* folder = kKillFolders[static_cast<size_t>(round) % std::size(kKillFolders)];
    const bool progressed = waitForAcknowledgements(before + 1);
    const bool inASave = progressed && waitForASaveIn(folder);
    writer.kill();
    ASSERT_TRUE(progressed) << "the writer took no pulse";
    EXPECT_TRUE(inASave) << "no save in " << folder;
    const size_t left = temporariesLeft();
    if (checkFiles() > 0 || left > 0) ++killedInAWrite;
  }
  EXPECT_GT(killedInAWrite, 0) << "no kill landed inside a write";

  // A new handle counts what the killed writers stored and removes what they left midway.
  EngineHandle engine;
  ASSERT_NE(engine.handle(), 0u);
  const size_t stored = storedPulses().size();
  AvPulsesInfo info{};
  info.size = sizeof info;
  ASSERT_EQ(avscanGetPulsesInfo(engine.handle(), &info, 0), MRV_RUNTIME_OK);
  EXPECT_EQ(info.firstPulseCount, stored);
  EXPECT_EQ(avldrGetHandleVersion(engine.handle()), stored + 1);
  std::set<std::string> numbered;
  for (size_t number = 1; number <= stored; ++number) {
    const std::string digits = std::to_string(number);
    numbered.insert(std::string(8 - std::min<size_t>(8, digits.size()), '0') + digits + ".pulse");
  }
  EXPECT_EQ(pulseFiles(), numbered);
  ASSERT_EQ(logAddCounter(u"Updates", 0), MRV_RUNTIME_OK);
  ASSERT_EQ(iniWritePrivateProfileInt(kSection, u"RoundTime", -1, kIni), MRV_RUNTIME_OK);
  EXPECT_EQ(temporariesLeft(), 0u) << "what killed saves left is still there";
}

}  // namespace
}  // namespace mrv::test
