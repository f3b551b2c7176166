// The stand-in engine's own behaviour: its files, what it makes of damaged ones, when it cannot
// load, and several processes sharing one data folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <utime.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <vector>

#include "EngineSession.h"
#include "support/ChildTestProcess.h"

namespace mrv::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Takes its calls from realApi() instead of the double's own table, so what a test sees comes from
// the files in its data folder.
class EngineStandinTest : public EngineFolderTest {
 protected:
  static const EngineApi& engine() { return EngineDouble::realApi(); }

  void writeEngineFile(const std::string& name, const std::string& bytes) const {
    // Tests plant files before any engine call has run, so the folder above the file has to be
    // made here.
    fs::create_directories(fs::path(engineFile(name)).parent_path());
    writeFileBytes(engineFile(name), bytes);
  }

  // The modification time matters because the engine takes the last pulse time from it when the
  // state file is damaged or lags behind.
  void writePulseFile(const std::string& name, const std::string& bytes, time_t modified) const {
    writeEngineFile("pulses/" + name, bytes);
    struct utimbuf times = {modified, modified};  // mingw takes it non-const
    // A failed ASSERT leaves only this helper; the calling test goes on, marked as failed.
    ASSERT_EQ(::utime(engineFile("pulses/" + name).c_str(), &times), 0);
  }
};

TEST_F(EngineStandinTest, PulsesAreStoredAsNumberedFiles) {
  EngineSession session(engine());
  ASSERT_NE(session.handle(), 0u);
  // The explicit length keeps the leading zero byte; built from the bare literal, the string would
  // be empty.
  const std::string binary("\0\x01\xfe", 3);
  ASSERT_EQ(session.insert("first"), MRV_RUNTIME_OK);
  ASSERT_EQ(session.insert(binary), MRV_RUNTIME_OK);
  EXPECT_EQ(readFileBytes(engineFile("pulses/00000001.pulse")), "first");
  EXPECT_EQ(readFileBytes(engineFile("pulses/00000002.pulse")), binary);
  const std::string state = readFileBytes(engineFile("state.txt"));
  // A folder without state starts at version 1 and each pulse adds one, so two pulses give 1 + 2 =
  // 3.
  EXPECT_THAT(state, HasSubstr("\nversion=3\n"));
  EXPECT_THAT(state, HasSubstr("\nfirstPulseCount=2\n"));
  EXPECT_THAT(state, HasSubstr("\nsecondPulseCount=0\n"));
}

TEST_F(EngineStandinTest, StoredCountersAreReportedAndGrow) {
  // A carriage return at a line end and a comment line do not make the state damaged. There are no
  // pulse files here, yet the count of 7 stands: stored counts are not lowered to match the
  // folder.
  writeEngineFile("state.txt",
                  "version=500\r\nfirstPulseCount=7\nsecondPulseCount=1200\n"
                  "# base definitions\nlastPulseTime=1700000000\n");
  EngineSession session(engine());
  ASSERT_NE(session.handle(), 0u);
  EXPECT_EQ(session.version(), 500u);
  AvPulsesInfo info = session.pulsesInfo();
  EXPECT_EQ(info.firstPulseCount, 7u);
  EXPECT_EQ(info.secondPulseCount, 1200u);
  EXPECT_EQ(info.lastPulseTime, 1700000000);

  ASSERT_EQ(session.insert("next"), MRV_RUNTIME_OK);
  EXPECT_EQ(session.version(), 501u);
  info = session.pulsesInfo();
  EXPECT_EQ(info.firstPulseCount, 8u);
  EXPECT_EQ(info.secondPulseCount, 1200u);
  EXPECT_GT(info.lastPulseTime, 1700000000);
  // The file number is the new firstPulseCount, 7 + 1 = 8; the 1200 second pulses play no part in
  // it.
  EXPECT_EQ(readFileBytes(engineFile("pulses/00000008.pulse")), "next");
}

TEST_F(EngineStandinTest, DamagedStateIsRebuiltFromThePulseFiles) {
  // The last six are nearly right: a version that is no number, a missing lastPulseTime, version
  // 0, a version one past the uint32_t maximum, a negative count, and a space before a number. One
  // such flaw discards the whole state, including the fields that are well formed.
  const std::string damaged[] = {
      "",
      std::string("\xff\x00\x01", 3),
      "no equals sign\n",
      "version=abc\nfirstPulseCount=1\nsecondPulseCount=0\nlastPulseTime=0\n",
      "version=9\nfirstPulseCount=1\nsecondPulseCount=0\n",
      "version=0\nfirstPulseCount=1\nsecondPulseCount=0\nlastPulseTime=0\n",
      "version=4294967296\nfirstPulseCount=1\nsecondPulseCount=0\nlastPulseTime=0\n",
      "version=9\nfirstPulseCount=-1\nsecondPulseCount=0\nlastPulseTime=0\n",
      "version= 9\nfirstPulseCount=1\nsecondPulseCount=0\nlastPulseTime=0\n",
  };
  for (const std::string& state : damaged) {
    SCOPED_TRACE("state.txt: " + state);
    // The round before left a third pulse and an updated state behind, which would change the
    // counts of this one.
    fs::remove_all(dataFolder());
    writePulseFile("00000001.pulse", "one", 1600000000);
    writePulseFile("00000002.pulse", "two", 1600000100);
    // The .tmp name does not count as pulse 3, so that number is still free for the insert below.
    writeEngineFile("pulses/00000003.pulse.tmp", "an interrupted write");
    writeEngineFile("state.txt", state);

    EngineSession session(engine());
    ASSERT_NE(session.handle(), 0u);
    // Two pulse files give version 2 + 1 = 3. The 9 in some of the damaged states must not show up
    // here.
    EXPECT_EQ(session.version(), 3u);
    const AvPulsesInfo info = session.pulsesInfo();
    EXPECT_EQ(info.firstPulseCount, 2u);
    EXPECT_EQ(info.secondPulseCount, 0u);
    EXPECT_EQ(info.lastPulseTime, 1600000100);

    ASSERT_EQ(session.insert("three"), MRV_RUNTIME_OK);
    EXPECT_EQ(session.version(), 4u);
    EXPECT_EQ(readFileBytes(engineFile("pulses/00000002.pulse")), "two");
    EXPECT_EQ(readFileBytes(engineFile("pulses/00000003.pulse")), "three");
  }
}

// A pulse stored just before a crash whose state update never came is counted, and kept.
TEST_F(EngineStandinTest, ANewPulseNeverOverwritesAStoredOne) {
  writeEngineFile("state.txt",
                  "version=1\nfirstPulseCount=0\nsecondPulseCount=0\nlastPulseTime=0\n");
  writeEngineFile("pulses/00000001.pulse", "stored before the crash");
  EngineSession session(engine());
  ASSERT_NE(session.handle(), 0u);
  ASSERT_EQ(session.insert("new"), MRV_RUNTIME_OK);
  EXPECT_EQ(readFileBytes(engineFile("pulses/00000001.pulse")), "stored before the crash");
  EXPECT_EQ(readFileBytes(engineFile("pulses/00000002.pulse")), "new");
  // Opening counts the stored file, taking the count from 0 to 1 and the version from 1 to 2; the
  // insert then makes them 2 and 3. Without that first step the insert would have picked number 1
  // and replaced the file.
  EXPECT_EQ(session.pulsesInfo().firstPulseCount, 2u);
  EXPECT_EQ(session.version(), 3u);
}

// A pulse file put in place before the engine opens. The contents are a C string, so they cannot
// hold a zero byte, and "" makes an empty file.
struct StoredPulse {
  const char* name;
  const char* bytes;
  time_t modified;
};

// A state and a set of pulse files, with what is expected after opening and again after one
// insert. The version has no field of its own because in these cases it is the count plus one both
// times.
struct ReconcileCase {
  const char* name;
  const char* state;
  std::vector<StoredPulse> pulses;
  uint32_t count;  // what the engine reports before the next pulse
  int64_t lastPulseTime;
  const char* nextFile;  // where the next pulse goes
  uint32_t countAfter;   // and the count once it is stored
};

const char kStateCountingOne[] =
    "version=2\nfirstPulseCount=1\nsecondPulseCount=0\nlastPulseTime=1600000000\n";

// The state may lag behind the pulse files (its update lost to a crash or a power loss; it is
// written without a sync): the counts are brought up to what is stored, never past it.
TEST_F(EngineStandinTest, CountsFollowTheStoredPulses) {
  // With a readable state the count climbs from the stored one for as long as the next number has
  // a non-empty file. In the gap case files 1, 2 and 4 give 2; the insert fills 3, which joins 4
  // to the run, so the count goes from 2 to 4 with one pulse. A damaged state offers no starting
  // count, so the highest number of a non-empty file is taken instead: files 1 and 3 give 3, and
  // the gap at 2 stays.
  const ReconcileCase cases[] = {
      {"state updates lost",
       kStateCountingOne,
       {{"00000001.pulse", "one", 1600000000},
        {"00000002.pulse", "two", 1600000100},
        {"00000003.pulse", "three", 1600000200}},
       3,
       1600000200,
       "00000004.pulse",
       4},
      {"a gap ends the count until the gap is filled",
       kStateCountingOne,
       {{"00000001.pulse", "one", 1600000000},
        {"00000002.pulse", "two", 1600000100},
        {"00000004.pulse", "four", 1600000300}},
       2,
       1600000100,
       "00000003.pulse",
       4},
      {"an empty pulse file is no pulse and is replaced",
       kStateCountingOne,
       {{"00000001.pulse", "one", 1600000000}, {"00000002.pulse", "", 1600000100}},
       1,
       1600000000,
       "00000002.pulse",
       2},
      {"a state newer than its pulse files keeps its time",
       "version=2\nfirstPulseCount=1\nsecondPulseCount=0\nlastPulseTime=1700000000\n",
       {{"00000002.pulse", "two", 1600000100}},
       2,
       1700000000,
       "00000003.pulse",
       3},
      {"damaged state: the highest number counts",
       "damaged",
       {{"00000001.pulse", "one", 1600000000}, {"00000003.pulse", "three", 1600000200}},
       3,
       1600000200,
       "00000004.pulse",
       4},
      {"damaged state: empty files count for nothing",
       "damaged",
       {{"00000001.pulse", "one", 1600000000}, {"00000002.pulse", "", 1600000100}},
       1,
       1600000000,
       "00000002.pulse",
       2},
  };
  for (const ReconcileCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dataFolder());
    for (const StoredPulse& pulse : c.pulses)
      writePulseFile(pulse.name, pulse.bytes, pulse.modified);
    writeEngineFile("state.txt", c.state);

    EngineSession session(engine());
    ASSERT_NE(session.handle(), 0u);
    const AvPulsesInfo info = session.pulsesInfo();
    EXPECT_EQ(info.firstPulseCount, c.count);
    EXPECT_EQ(session.version(), c.count + 1);
    // Files that are not counted do not move the time: with file 4 behind the gap it stays at file
    // 2's 1600000100. A counted file does not move it back either: 1600000100 leaves a stored
    // 1700000000 alone.
    EXPECT_EQ(info.lastPulseTime, c.lastPulseTime);

    ASSERT_EQ(session.insert("next"), MRV_RUNTIME_OK);
    EXPECT_EQ(readFileBytes(engineFile(std::string("pulses/") + c.nextFile)), "next");
    EXPECT_EQ(session.pulsesInfo().firstPulseCount, c.countAfter);
    EXPECT_EQ(session.version(), c.countAfter + 1);
    for (const StoredPulse& pulse : c.pulses) {
      // The insert has replaced the empty file with "next", so only files with contents can be
      // held to their old bytes.
      if (*pulse.bytes == 0) continue;
      EXPECT_EQ(readFileBytes(engineFile(std::string("pulses/") + pulse.name)), pulse.bytes);
    }
  }
}

TEST_F(EngineStandinTest, FullCountersRefuseThePulse) {
  // The version is at the uint32_t maximum, so one more pulse would wrap it to 0, a value that is
  // read back as damaged.
  writeEngineFile("state.txt",
                  "version=4294967295\nfirstPulseCount=3\nsecondPulseCount=0\nlastPulseTime=5\n");
  EngineSession session(engine());
  ASSERT_NE(session.handle(), 0u);
  EXPECT_NE(session.insert("one too many"), MRV_RUNTIME_OK);
  EXPECT_EQ(session.version(), 4294967295u);
  EXPECT_EQ(session.pulsesInfo().lastPulseTime, 5);
  // The refusal has to come before anything is written: number 4, the next after a count of 3,
  // must not appear, or the next open would count it.
  EXPECT_FALSE(fs::exists(engineFile("pulses/00000004.pulse")));
}

TEST_F(EngineStandinTest, LoadFailsWithoutUsableDefinitions) {
  // Each case puts a file where the engine needs a folder, or a folder where it needs a file, so
  // the definitions can be neither read nor created.
  const struct {
    const char* name;
    std::function<void()> damage;
  } cases[] = {
      {"data folder is a file", [&] { writeFileBytes(dataFolder(), "not a folder"); }},
      {"state file is a folder", [&] { fs::create_directories(engineFile("state.txt")); }},
      {"pulse folder is a file", [&] { writeEngineFile("pulses", "not a folder"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Also removes a plain file, which clears away what the first case leaves at the data folder's
    // path.
    fs::remove_all(dataFolder());
    c.damage();
    // Uses the bare calls because EngineSession stops after a failed load and would not get as far
    // as initialise.
    const uint32_t handle = engine().createHandle(0);
    ASSERT_NE(handle, 0u);
    EXPECT_NE(engine().loadModule(handle, kLoadModules, 0), MRV_RUNTIME_OK);
    // Initialise gets a copy, since it may write to the handle and the original is still needed
    // for the version and the close.
    uint32_t initialised = handle;
    EXPECT_NE(engine().initialize(0, 0, kInitializeFlags, 0, 0, 0, 0, &initialised),
              MRV_RUNTIME_OK);
    // A module that failed to load reports version 0, which no loaded one does, and it still has
    // to be closed.
    EXPECT_EQ(engine().getHandleVersion(handle), 0u);
    EXPECT_EQ(engine().closeModule(handle, 0, 0), MRV_RUNTIME_OK);
  }
}

TEST_F(EngineStandinTest, LoadFailsWithAnEmptyDataPath) {
#ifdef _WIN32
  GTEST_SKIP()
      << "the C runtime removes a variable set to \"\": an empty data folder cannot be set";
#endif
  ScopedEnv empty("MARVO_DATA_PATH", "");
  const uint32_t handle = engine().createHandle(0);
  ASSERT_NE(handle, 0u);
  // An empty path is refused with this exact code; no default folder takes its place.
  EXPECT_EQ(engine().loadModule(handle, kLoadModules, 0), MRV_RUNTIME_PATH_NOT_FOUND);
  engine().closeModule(handle, 0, 0);
}

TEST_F(EngineStandinTest, UnknownCommandsAppendOneLineEach) {
  EngineSession session(engine());
  ASSERT_NE(session.handle(), 0u);
  const uint8_t header[] = {0x00, 0xFF};
  const uint8_t payload[] = {0x10};
  ASSERT_EQ(engine().handleUnknownCommand(session.handle(), -2, header, sizeof header, nullptr, 0),
            MRV_RUNTIME_OK);
  ASSERT_EQ(
      engine().handleUnknownCommand(session.handle(), 70000, nullptr, 0, payload, sizeof payload),
      MRV_RUNTIME_OK);
  // A null header with a length of 3 contradicts itself, unlike the null buffers of length 0
  // above, which are accepted. The refused call must not reach the log.
  EXPECT_EQ(engine().handleUnknownCommand(session.handle(), 1, nullptr, 3, payload, 1),
            MRV_RUNTIME_INVALID_PARAMETER);

  std::istringstream log(readFileBytes(engineFile("commands.log")));
  const std::string time = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)";
  // The type is a signed decimal number and the bytes are lower-case hex without separators, so
  // 0x00 0xFF becomes 00ff. A buffer that was not passed leaves its field empty, but the field
  // name stays.
  const std::regex expected[] = {std::regex(time + " type=-2 header=00ff payload="),
                                 std::regex(time + " type=70000 header= payload=10")};
  std::string line;
  for (const std::regex& pattern : expected) {
    ASSERT_TRUE(std::getline(log, line));
    EXPECT_TRUE(std::regex_match(line, pattern)) << line;
  }
  // A third line could only come from the refused call.
  EXPECT_FALSE(std::getline(log, line)) << "unexpected line: " << line;
}

// Used by the child for its loop and by the parent for the totals, so the two cannot drift apart.
constexpr int kPulsesPerProcess = 20;

// A writer of the test below, in a process of its own sharing the parent's data folder; its
// argument is its number.
TEST(EngineStandinChild, InsertsItsPulses) {
  // This is a plain TEST because EngineFolderTest would point MARVO_DATA_PATH at a new folder, and
  // the child would no longer share the parent's. Without an argument, as in an ordinary run of
  // the executable, it skips itself.
  const std::optional<std::string> process = childTestArgument();
  if (!process) GTEST_SKIP() << "runs only as a child of the test below";
  EngineSession session(EngineDouble::realApi());
  ASSERT_NE(session.handle(), 0u);
  for (int i = 0; i < kPulsesPerProcess; ++i) {
    EXPECT_EQ(session.insert("process " + *process + " pulse " + std::to_string(i)),
              MRV_RUNTIME_OK);
  }
}

TEST_F(EngineStandinTest, ProcessesSharingTheFolderLoseNoPulse) {
  constexpr int kProcesses = 2;
  std::vector<std::unique_ptr<ChildTestProcess>> children;
  // The children are all started before the first result is asked for, so that their inserts can
  // overlap.
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(std::make_unique<ChildTestProcess>("EngineStandinChild.InsertsItsPulses",
                                                          std::to_string(p)));
    ASSERT_TRUE(children.back()->started());
  }
  for (auto& child : children) EXPECT_TRUE(child->succeeded()) << "pulses refused in a child";
  EngineSession after(engine());
  ASSERT_NE(after.handle(), 0u);
  // Two processes with 20 pulses give 40, and version 41. If both had taken the same number, or
  // one had overwritten the other's state, the totals would be lower.
  EXPECT_EQ(after.version(), kProcesses * kPulsesPerProcess + 1u);
  EXPECT_EQ(after.pulsesInfo().firstPulseCount,
            static_cast<uint32_t>(kProcesses * kPulsesPerProcess));
}

}  // namespace
}  // namespace mrv::test
