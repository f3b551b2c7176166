// Saving and loading the session state: when a save writes, what it writes, and what a new
// session gets back.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "StateFileTest.h"
#include "config/SessionStateFile.h"

namespace mrv::test {
namespace {

using strupdate::SessionStateFile;

// Without a file, the load still sets round_time in the header, to its default of 300, and does
// not create the file.
TEST_F(StateFileTest, NoFileGivesDefaults) {
  SessionStateFile state;
  const Loaded loaded = loadFresh(state);

  ASSERT_TRUE(loaded.live.has_round_time());
  EXPECT_EQ(300, loaded.live.round_time());
  EXPECT_EQ(0u, loaded.silentUntil);
  EXPECT_FALSE(loaded.live.has_ciid());
  EXPECT_EQ(0, loaded.live.qstats_size());
  EXPECT_FALSE(stateFileExists());
}

TEST_F(StateFileTest, FirstRoundTimeChangeWritesWakeUpAndRoundTimeOnly) {
  SessionStateFile state;
  Loaded loaded = loadFresh(state);
  // The loaded defaults count as already saved, so this first save finds no difference and must
  // not create a file.
  state.save(loaded.live, loaded.silentUntil);
  ASSERT_FALSE(stateFileExists());

  loaded.live.set_round_time(450);
  state.save(loaded.live, loaded.silentUntil);

  // One changed value is enough to write the unchanged wake-up time too, as 16 zeros. The status
  // key stays missing because the header has neither a ciid nor a stream to store.
  EXPECT_EQ(u"0000000000000000", readKey(u"StrUpdateWakeUp"));
  EXPECT_EQ(u"450", readKey(u"RoundTime"));
  EXPECT_EQ(kMissing, readKey(u"LastStrUpdateCIID"));
}

// Of the six entries only 9 and 5 reach the file, in their order in the header. Ids 1, 2 and -3
// are dropped for their id, and 6 for having no time stamp. The type set on 9 is left out, but the
// entry itself stays.
TEST_F(StateFileTest, OnlyPersistableStreamsAreWrittenWithIdAndTimeStamp) {
  SessionStateFile state;
  Loaded loaded = loadFresh(state);
  // The explicit length keeps the trailing zero byte in the ciid. Built from the bare literal, the
  // string would end before it.
  loaded.live.set_ciid(std::string("\x01\xff\x00", 3));
  addStream(loaded.live, 9, 90);
  loaded.live.mutable_qstats(0)->set_type(4);
  addStream(loaded.live, 1, 10);
  addStream(loaded.live, 2, 20);
  addStream(loaded.live, -3, 30);
  loaded.live.add_qstats()->set_id(6);
  addStream(loaded.live, 5, 50);
  state.save(loaded.live, loaded.silentUntil);

  StrUpyRequestHeader expected;
  expected.set_ciid(loaded.live.ciid());
  addStream(expected, 9, 90);
  addStream(expected, 5, 50);
  EXPECT_EQ(hexOf(expected), readKey(u"LastStrUpdateCIID"));
  // filteredMessage must give the same bytes that the save wrote, so the file and the filter
  // cannot drift apart.
  EXPECT_EQ(expected.SerializeAsString(),
            SessionStateFile::filteredMessage(loaded.live).SerializeAsString());
}

// The stream {1, 5} goes in but does not come back, because the save filters it out. The wake-up
// value uses all 16 hex digits, so a lost or swapped digit would show.
TEST_F(StateFileTest, NewSessionRestoresSavedState) {
  saveState("ci-1", {{5, 100}, {1, 5}, {7, 200}}, 120, 0x0123456789abcdefull);
  EXPECT_EQ(u"0123456789abcdef", readKey(u"StrUpdateWakeUp"));

  SessionStateFile second;
  const Loaded restored = loadFresh(second);
  EXPECT_EQ(0x0123456789abcdefull, restored.silentUntil);
  EXPECT_EQ("ci-1", restored.live.ciid());
  EXPECT_EQ((std::vector<Stream>{{5, 100}, {7, 200}}), streamsOf(restored.live));
  EXPECT_EQ(120, restored.live.round_time());
}

TEST_F(StateFileTest, UnchangedStateIsNotWrittenAgain) {
  saveState("c", {{5, 100}}, 300, 42);

  SessionStateFile second;
  Loaded restored = loadFresh(second);
  // With the file gone, a save that writes has to create it again, so its existence tells whether
  // the save wrote. The same trick is used after the second save.
  removeStateFile();
  second.save(restored.live, restored.silentUntil);
  EXPECT_FALSE(stateFileExists()) << "a save right after a load";

  // 43 differs from the stored 42, so this save writes. The next one passes 43 again and must stay
  // silent, which shows that a save also updates what later saves compare with.
  second.save(restored.live, 43);
  ASSERT_TRUE(stateFileExists());
  removeStateFile();
  second.save(restored.live, 43);
  EXPECT_FALSE(stateFileExists()) << "a save right after a save";
}

// The data folder is looked up again at every write, so a session follows a folder that moved
// while it ran; a save with nothing to write touches neither folder.
TEST_F(StateFileTest, AWriteGoesToTheDataFolderOfThatMoment) {
  SessionStateFile state;
  Loaded loaded = loadFresh(state);
  TempFolder elsewhere;
  ScopedEnv moved("MARVO_DATA_PATH", elsewhere.path());
  const std::string movedFile = elsewhere.file("marvo5.ini");

  state.save(loaded.live, loaded.silentUntil);
  // stateFileExists looks in the fixture's own folder_, whatever the variable points to now, so it
  // stands for the old folder here.
  EXPECT_FALSE(stateFileExists());
  EXPECT_FALSE(std::filesystem::exists(movedFile)) << "nothing changed, nothing written";
  loaded.live.set_round_time(120);
  state.save(loaded.live, loaded.silentUntil);
  EXPECT_FALSE(stateFileExists()) << "written to the folder the session started with";
  ASSERT_TRUE(std::filesystem::exists(movedFile));
  // Reads the file's bytes because readKey is tied to the fixture's folder and could not see this
  // one.
  EXPECT_NE(mrv::test::readFileBytes(movedFile).find("RoundTime=120"), std::string::npos);
}

// A header without ciid and streams has an empty status. The save leaves the stored status as it
// is instead of blanking it, while the wake-up time of 1 is still written.
TEST_F(StateFileTest, EmptyStatusKeepsAnOlderValue) {
  const std::u16string older = u"2203616263";
  writeKey(u"LastStrUpdateCIID", older);
  SessionStateFile state;
  StrUpyRequestHeader live;
  live.set_round_time(300);
  // No load came before this save. The value 1 differs from what a new state object holds, so the
  // save writes.
  state.save(live, 1);

  EXPECT_EQ(older, readKey(u"LastStrUpdateCIID"));
  EXPECT_EQ(u"0000000000000001", readKey(u"StrUpdateWakeUp"));
}

// Both kinds of session share one file and differ in the suffix of their keys. The test first
// checks that a Zrc save leaves the plain keys missing, then gives the plain round time another
// value, 90, and checks that each session reads its own.
TEST_F(StateFileTest, ZrcKeysAreSeparate) {
  SessionStateFile zrc(true);
  Loaded loaded = loadFresh(zrc);
  loaded.live.set_ciid("z");
  loaded.live.set_round_time(60);
  zrc.save(loaded.live, 7);

  EXPECT_EQ(hexOf(SessionStateFile::filteredMessage(loaded.live)),
            readKey(u"LastStrUpdateCIIDZrc"));
  EXPECT_EQ(u"0000000000000007", readKey(u"StrUpdateWakeUpZrc"));
  EXPECT_EQ(u"60", readKey(u"RoundTimeZrc"));
  for (const char16_t* plain : {u"LastStrUpdateCIID", u"StrUpdateWakeUp", u"RoundTime"}) {
    EXPECT_EQ(kMissing, readKey(plain));
  }

  writeKey(u"RoundTime", u"90");
  SessionStateFile plain;
  EXPECT_EQ(90, loadFresh(plain).live.round_time());
  SessionStateFile zrcAgain(true);
  const Loaded restored = loadFresh(zrcAgain);
  EXPECT_EQ(60, restored.live.round_time());
  EXPECT_EQ("z", restored.live.ciid());
  EXPECT_EQ(7u, restored.silentUntil);
}

// A snapshot replaces the persisted part of the saved header and keeps the rest. The old ciid goes
// because the live header has none, stream 8 gives way to 5, and stream 2 is filtered out as in a
// save. guid and hardware_id are not part of the stored state, so they stay.
TEST_F(StateFileTest, SnapshotLeavesSessionFieldsAlone) {
  SessionStateFile state;
  state.savedHeader().set_guid("guid");
  state.savedHeader().set_hardware_id("hw");
  state.savedHeader().set_ciid("old");
  addStream(state.savedHeader(), 8, 1);

  StrUpyRequestHeader live;
  addStream(live, 5, 100);
  addStream(live, 2, 100);
  state.snapshot(live, 9);

  EXPECT_EQ("guid", state.savedHeader().guid());
  EXPECT_EQ("hw", state.savedHeader().hardware_id());
  EXPECT_FALSE(state.savedHeader().has_ciid());
  EXPECT_FALSE(state.savedHeader().has_round_time());
  EXPECT_EQ((std::vector<Stream>{{5, 100}}), streamsOf(state.savedHeader()));
  EXPECT_EQ(9u, state.savedSilentUntil());
}

// Changes made to a loaded state, and whether they make the next save write.
struct SaveCase {
  const char* name;
  // Gets the live header and the silence end as loaded, and edits them in place before the save.
  std::function<void(StrUpyRequestHeader&, uint64_t&)> change;
  bool writes;
};

class SaveNeededTest : public StateFileTest, public ::testing::WithParamInterface<SaveCase> {};

// Each case starts from ciid "abc", the streams {5, 100} and {7, 200}, round time 300 and silence
// end 0x10. The file is removed after the load, so it exists at the end only if the save wrote it.
TEST_P(SaveNeededTest, SavesOnlyPersistableChanges) {
  saveState("abc", {{5, 100}, {7, 200}}, 300, 0x10);
  SessionStateFile state;
  Loaded loaded = loadFresh(state);
  removeStateFile();

  GetParam().change(loaded.live, loaded.silentUntil);
  state.save(loaded.live, loaded.silentUntil);
  EXPECT_EQ(GetParam().writes, stateFileExists());
}

// In the changes, index 0 is stream 5 and index 1 is stream 7. Edits that the filter removes, such
// as stream 2, a negative id or a type, do not count, and neither does the order of the streams. A
// cleared field does count: no round_time is different from the stored 300, and so is a missing
// ciid from "abc".
const SaveCase kSaveCases[] = {
    {"Nothing", [](StrUpyRequestHeader&, uint64_t&) {}, false},
    {"TransientStreamAdded",
     [](StrUpyRequestHeader& h, uint64_t&) { StateFileTest::addStream(h, 2, 300); }, false},
    {"NegativeIdAdded",
     [](StrUpyRequestHeader& h, uint64_t&) { StateFileTest::addStream(h, -5, 300); }, false},
    {"StreamWithoutTimeStampAdded",
     [](StrUpyRequestHeader& h, uint64_t&) { h.add_qstats()->set_id(9); }, false},
    {"StreamTypeSet", [](StrUpyRequestHeader& h, uint64_t&) { h.mutable_qstats(0)->set_type(3); },
     false},
    {"GuidSet", [](StrUpyRequestHeader& h, uint64_t&) { h.set_guid("g"); }, false},
    {"StreamsReordered",
     [](StrUpyRequestHeader& h, uint64_t&) { h.mutable_qstats()->SwapElements(0, 1); }, false},
    {"TimeStampChanged",
     [](StrUpyRequestHeader& h, uint64_t&) { h.mutable_qstats(1)->set_time_stamp(201); }, true},
    {"StreamReplaced", [](StrUpyRequestHeader& h, uint64_t&) { h.mutable_qstats(1)->set_id(8); },
     true},
    {"StreamAdded", [](StrUpyRequestHeader& h, uint64_t&) { StateFileTest::addStream(h, 9, 50); },
     true},
    {"StreamRemoved", [](StrUpyRequestHeader& h, uint64_t&) { h.mutable_qstats()->RemoveLast(); },
     true},
    {"RoundTimeChanged", [](StrUpyRequestHeader& h, uint64_t&) { h.set_round_time(301); }, true},
    {"RoundTimeCleared", [](StrUpyRequestHeader& h, uint64_t&) { h.clear_round_time(); }, true},
    {"CiidChanged", [](StrUpyRequestHeader& h, uint64_t&) { h.set_ciid("abd"); }, true},
    {"CiidCleared", [](StrUpyRequestHeader& h, uint64_t&) { h.clear_ciid(); }, true},
    {"SilentUntilChanged", [](StrUpyRequestHeader&, uint64_t& s) { s = 0x11; }, true},
};

INSTANTIATE_TEST_SUITE_P(Changes, SaveNeededTest, ::testing::ValuesIn(kSaveCases), CaseName());

// A file holding streams stamped around now, loaded under different clocks.
struct ClockCase {
  const char* name;
  bool clockFails;
  uint64_t fileTime;
  std::vector<Stream> restored;
};

class StampAtLoadTest : public StateFileTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(StampAtLoadTest, DropsStreamsStampedAtOrAfterNow) {
  StrUpyRequestHeader stored;
  // The stamps lie just before, at and just after second 1000, and one is negative.
  for (const Stream& stream : std::vector<Stream>{{5, 999}, {6, 1000}, {7, 1001}, {1, -1}}) {
    addStream(stored, stream.first, stream.second);
  }
  // Written straight to the key, since saveState would filter out id 1 before it reached the file.
  writeKey(u"LastStrUpdateCIID", hexOf(stored));

  // Has to live until the load below is done, because the load reads the clock to judge the
  // stamps.
  const FakeClock clock =
      GetParam().clockFails ? FakeClock::failing() : FakeClock::fixedAt(GetParam().fileTime);
  SessionStateFile state;
  EXPECT_EQ(GetParam().restored, streamsOf(loadFresh(state).live));
}

// 10005000000 ticks are 1000.5 seconds, which count as 1000, so 999 stays while 1000 and 1001 go.
// {1, -1} stays as well: a load does not apply the id filter of a save. With a failing clock or
// one before 2012 there is no usable time, and no stream is dropped.
const ClockCase kClockCases[] = {
    {"ThousandSecondsAfter2012",
     false,
     StateFileTest::kEpoch2012 + 10005000000ull,
     {{5, 999}, {1, -1}}},
    {"ClockFails", true, 0, {{5, 999}, {6, 1000}, {7, 1001}, {1, -1}}},
    {"ClockBefore2012",
     false,
     StateFileTest::kEpoch2012 - 1,
     {{5, 999}, {6, 1000}, {7, 1001}, {1, -1}}},
};

INSTANTIATE_TEST_SUITE_P(Clocks, StampAtLoadTest, ::testing::ValuesIn(kClockCases), CaseName());

}  // namespace
}  // namespace mrv::test
