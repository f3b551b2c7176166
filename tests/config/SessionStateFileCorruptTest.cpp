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

// Status texts around the 2047 characters a load reads: a ciid of `ciidLength` bytes
// followed by `junkLength` characters that would break the message if they were read.
struct LongStatusCase {
  const char* name;
  size_t ciidLength;
  size_t junkLength;
  bool restored;
};

class LongStatusTest : public StateFileTest,
                       public ::testing::WithParamInterface<LongStatusCase> {};

TEST_P(LongStatusTest, ReadsAtMost2047Characters) {
  StrUpyRequestHeader stored;
  stored.set_ciid(std::string(GetParam().ciidLength, 'q'));
  writeKey(u"LastStrUpdateCIID", hexOf(stored) + std::u16string(GetParam().junkLength, u'z'));

  SessionStateFile state;
  const Loaded loaded = loadFresh(state);
  EXPECT_EQ(GetParam().restored, loaded.live.has_ciid());
  if (GetParam().restored) {
    EXPECT_EQ(stored.ciid(), loaded.live.ciid());
  }
  EXPECT_EQ(300, loaded.live.round_time());
}

// A 1020-byte ciid makes a 1023-byte message: 2046 characters.
const LongStatusCase kLongStatusCases[] = {
    {"FitsWithJunkAfter", 1020, 1000, true},
    {"OneByteTooLong", 1021, 0, false},
    {"GiantJunk", 3, 100000, false},
};

INSTANTIATE_TEST_SUITE_P(Lengths, LongStatusTest, ::testing::ValuesIn(kLongStatusCases),
                         CaseName());

}  // namespace
}  // namespace mrv::test
