// Hand-edited and damaged files: what cannot be read keeps its default, the rest still loads.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "StateFileTest.h"
#include "config/SessionStateFile.h"

namespace mrv::test {
namespace {

using strupdate::kSilentForGood;
using strupdate::SessionStateFile;

// What a load starts from, so a wake-up value that is ignored shows.
constexpr uint64_t kInitialSilence = 0x55;
constexpr uint64_t kAllOnes = ~0ull;

// ciid "abc", and the stream {5, 100}, as stored.
constexpr char16_t kCiidAbc[] = u"2203616263";
constexpr char16_t kStream5[] = u"2a0408051064";

struct CorruptCase {
  const char* name;
  std::optional<std::u16string> status, wakeUp, roundTime;
  uint64_t silentUntil;
  int32_t roundTimeLoaded;
  std::optional<std::string> ciid;
  std::vector<Stream> streams;
};

class CorruptFileTest : public StateFileTest, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(CorruptFileTest, LoadsWhatCanBeRead) {
  const CorruptCase& c = GetParam();
  if (c.status) writeKey(u"LastStrUpdateCIID", *c.status);
  if (c.wakeUp) writeKey(u"StrUpdateWakeUp", *c.wakeUp);
  if (c.roundTime) writeKey(u"RoundTime", *c.roundTime);

  SessionStateFile state;
  const Loaded loaded = loadFresh(state, kInitialSilence);

  EXPECT_EQ(c.silentUntil, loaded.silentUntil);
  EXPECT_EQ(c.roundTimeLoaded, loaded.live.round_time());
  EXPECT_EQ(c.ciid,
            loaded.live.has_ciid() ? std::optional<std::string>(loaded.live.ciid()) : std::nullopt);
  EXPECT_EQ(c.streams, streamsOf(loaded.live));
}

const std::u16string kValid = std::u16string(kCiidAbc) + kStream5;

const CorruptCase kCorruptCases[] = {
    {"ValidFile", kValid, u"00000000000000ff", u"120", 0xff, 120, "abc", {{5, 100}}},
    {"OddStatusLosesLastCharacter",
     std::u16string(kCiidAbc) + u"f",
     {},
     {},
     kInitialSilence,
     300,
     "abc",
     {}},
    {"OneCharacterStatus", u"2", {}, {}, kInitialSilence, 300, {}, {}},
    {"SignedPair", u"22+3616263", {}, {}, kInitialSilence, 300, "abc", {}},
    {"PairWithLeadingSpace", u"22 3616263", {}, {}, kInitialSilence, 300, "abc", {}},
    {"NonHexPairIsZero", u"22036162zz", {}, {}, kInitialSilence, 300, std::string("ab\0", 3), {}},
    {"NonHexStatus", u"zzzz", u"10", u"77", 0x10, 77, {}, {}},
    {"StreamWithoutId", std::u16string(kCiidAbc) + u"2a021064", u"10", {}, 0x10, 300, {}, {}},
    {"TruncatedStatus", u"220561", {}, u"77", kInitialSilence, 77, {}, {}},
    {"CiidOfWrongWireType",
     std::u16string(u"2003") + kStream5,
     {},
     {},
     kInitialSilence,
     300,
     {},
     {{5, 100}}},
    {"OneCharacterWakeUp", {}, u"5", {}, kInitialSilence, 300, {}, {}},
    {"SilentForGoodWakeUp", {}, u"fffffffffffffffc", {}, kSilentForGood, 300, {}, {}},
    {"UppercaseWakeUp", {}, u"ABC", {}, 0xabc, 300, {}, {}},
    {"WakeUpWithPrefix", {}, u"0x1F", {}, 0x1f, 300, {}, {}},
    {"WakeUpStopsAtNonHex", {}, u"12zz", {}, 0x12, 300, {}, {}},
    {"NonHexWakeUp", kValid, u"zz", {}, 0, 300, "abc", {{5, 100}}},
    {"NegativeWakeUp", {}, u"-1", {}, kAllOnes, 300, {}, {}},
    {"WakeUpOverflows", {}, u"10000000000000000", {}, kAllOnes, 300, {}, {}},
    {"WakeUpCutAfter19Characters", {}, u"0000000000000000000ff", {}, 0, 300, {}, {}},
    {"RoundTimeNotANumber", kValid, u"10", u"abc", 0x10, 300, "abc", {{5, 100}}},
};

INSTANTIATE_TEST_SUITE_P(Files, CorruptFileTest, ::testing::ValuesIn(kCorruptCases), CaseName());

// Status texts around the 2047 characters a load reads: the ciid "qqq", then field 9 (which the
// message does not know and drops) holding `paddingLength` bytes, then `junkLength` characters
// that would break the message if they were read.
struct LongStatusCase {
  const char* name;
  size_t paddingLength;  // 0: no field 9
  size_t junkLength;
  bool restored;
};

class LongStatusTest : public StateFileTest,
                       public ::testing::WithParamInterface<LongStatusCase> {};

// Field 9, length-delimited, with a two-byte length.
std::u16string unknownFieldHex(size_t length) {
  if (length == 0) return std::u16string();
  StrUpyRequestHeader ciid;
  ciid.set_ciid(std::string(length, 'p'));
  std::u16string text = StateFileTest::hexOf(ciid);
  return u"4a" + text.substr(2);
}

TEST_P(LongStatusTest, ReadsAtMost2047Characters) {
  StrUpyRequestHeader stored;
  stored.set_ciid("qqq");
  writeKey(u"LastStrUpdateCIID", hexOf(stored) + unknownFieldHex(GetParam().paddingLength) +
                                     std::u16string(GetParam().junkLength, u'z'));

  SessionStateFile state;
  const Loaded loaded = loadFresh(state);
  EXPECT_EQ(GetParam().restored, loaded.live.has_ciid());
  if (GetParam().restored) {
    EXPECT_EQ(stored.ciid(), loaded.live.ciid());
  }
  EXPECT_EQ(300, loaded.live.round_time());
}

// 5 bytes of ciid, 3 of tag and length, and 1015 of padding make 1023 bytes: 2046 characters.
const LongStatusCase kLongStatusCases[] = {
    {"FitsWithJunkAfter", 1015, 1000, true},
    {"OneByteTooLong", 1016, 0, false},
    {"GiantJunk", 0, 100000, false},
};

INSTANTIATE_TEST_SUITE_P(Lengths, LongStatusTest, ::testing::ValuesIn(kLongStatusCases),
                         CaseName());

// A stored ciid and stream list that the next request could not carry are not restored. The
// live header is a fresh session's: guid and hardware id take 68 bytes, the fields that change
// with every request are kept 63, so the ciid and the streams have 124 of the 255.
struct FrameLimitCase {
  const char* name;
  size_t ciidLength;  // 0: no ciid
  std::vector<Stream> stored;
  bool ciidRestored;
  std::vector<Stream> restored;
};

class FrameLimitTest : public StateFileTest,
                       public ::testing::WithParamInterface<FrameLimitCase> {};

TEST_P(FrameLimitTest, RestoresOnlyWhatTheNextRequestCanCarry) {
  const FrameLimitCase& c = GetParam();
  StrUpyRequestHeader stored;
  if (c.ciidLength > 0) stored.set_ciid(std::string(c.ciidLength, 'c'));
  for (const Stream& stream : c.stored) addStream(stored, stream.first, stream.second);
  writeKey(u"LastStrUpdateCIID", hexOf(stored));
  writeKey(u"RoundTime", u"77");

  SessionStateFile state;
  Loaded loaded;
  loaded.live.set_guid(std::string(32, 'g'));
  loaded.live.set_hardware_id(std::string(32, 'h'));
  state.load(loaded.live, loaded.silentUntil);

  EXPECT_EQ(c.ciidRestored, loaded.live.has_ciid());
  if (c.ciidRestored) {
    EXPECT_EQ(stored.ciid(), loaded.live.ciid());
  }
  EXPECT_EQ(c.restored, streamsOf(loaded.live));
  EXPECT_EQ(77, loaded.live.round_time()) << "the other keys still load";
}

// `count` streams from id `first` on, all stamped `timeStamp`.
std::vector<Stream> streams(int32_t first, int32_t count, int64_t timeStamp) {
  std::vector<Stream> list;
  for (int32_t id = first; id < first + count; ++id) list.emplace_back(id, timeStamp);
  return list;
}

std::vector<Stream> operator+(std::vector<Stream> first, const std::vector<Stream>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Stamped long after the test runs, so a load drops them.
constexpr int64_t kFuture = 1ll << 40;

const FrameLimitCase kFrameLimitCases[] = {
    {"CiidAtTheLimit", 122, {}, true, {}},
    {"CiidOneBytePast", 123, {}, false, {}},
    {"CiidOf200Bytes", 200, streams(3, 2, 1), false, {}},
    {"TwentyStreams", 0, streams(3, 20, 1), false, streams(3, 20, 1)},
    {"TwentyEightStreams", 0, streams(3, 28, 1), false, {}},
    {"FutureStampsAreDroppedFirst", 0, streams(3, 18, 1) + streams(21, 10, kFuture), false,
     streams(3, 18, 1)},
};

INSTANTIATE_TEST_SUITE_P(Sizes, FrameLimitTest, ::testing::ValuesIn(kFrameLimitCases), CaseName());

}  // namespace
}  // namespace mrv::test
