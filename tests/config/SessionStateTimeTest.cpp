// Time arithmetic of the state: the silence end and the seconds since 2012, under a fixed or a
// failing clock.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "FakeClock.h"
#include "StateFileTest.h"
#include "config/SessionStateFile.h"

namespace mrv::test {
namespace {

using strupdate::kSilentForGood;
using strupdate::SessionStateFile;

constexpr uint64_t kEpoch = StateFileTest::kEpoch2012;
constexpr uint64_t kTicks = StateFileTest::kTicksPerSecond;
// 2023-01-01 00:00:00 UTC.
constexpr int64_t kSecondsTo2023 = 4018ll * 86400;

struct SecondsCase {
  const char* name;
  bool clockFails;
  uint64_t fileTime;
  int64_t seconds;
};

class SecondsSince2012Test : public ::testing::TestWithParam<SecondsCase> {};

TEST_P(SecondsSince2012Test, CountsWholeSeconds) {
  // Both factories return by value without a copy, so the chosen setting holds until the end of
  // the test body.
  const FakeClock clock =
      GetParam().clockFails ? FakeClock::failing() : FakeClock::fixedAt(GetParam().fileTime);
  EXPECT_EQ(GetParam().seconds, SessionStateFile::secondsSince2012());
}

// A time before the epoch gives 0 instead of wrapping around in unsigned arithmetic. Parts of a
// second are cut, not rounded: 59 * kTicks / 10 is 5.9 seconds and counts as 5, and one tick short
// of the next second still gives 400000000.
const SecondsCase kSecondsCases[] = {
    {"BeforeEpoch", false, kEpoch - 1, 0},
    {"AtEpoch", false, kEpoch, 0},
    {"JustAfterEpoch", false, kEpoch + 1, 0},
    {"OneSecond", false, kEpoch + kTicks, 1},
    {"RoundsTowardZero", false, kEpoch + 59 * kTicks / 10, 5},
    {"DecadesLater", false, kEpoch + 400000000 * kTicks + kTicks - 1, 400000000},
    {"ClockFails", true, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Clocks, SecondsSince2012Test, ::testing::ValuesIn(kSecondsCases),
                         CaseName());

// No FakeClock is alive here, so the call is forwarded to the real clock. The 4018 days are eleven
// years of 365 days plus the leap days of 2012, 2016 and 2020.
TEST(SecondsSince2012, RealClockIsPast2023) {
  EXPECT_GT(SessionStateFile::secondsSince2012(), kSecondsTo2023);
}

struct SilenceCase {
  const char* name;
  bool clockFails;
  uint32_t seconds;
  uint64_t end;
};

class SilenceEndTest : public ::testing::TestWithParam<SilenceCase> {};

// Deliberately not a whole second: the extra 6789 ticks must turn up in the expected ends, which a
// calculation in whole seconds would lose.
constexpr uint64_t kNow = kEpoch + 12345 * kTicks + 6789;

TEST_P(SilenceEndTest, EndsSecondsFromNow) {
  const FakeClock clock = GetParam().clockFails ? FakeClock::failing() : FakeClock::fixedAt(kNow);
  EXPECT_EQ(GetParam().end, SessionStateFile::silenceEnd(GetParam().seconds));
}

// Zero seconds means silent for good and does not depend on the clock. One hour adds 3600 *
// 10000000 = 36000000000 ticks. The longest case needs 64-bit arithmetic, as the product is far
// beyond 32 bits.
const SilenceCase kSilenceCases[] = {
    {"ZeroIsForGood", false, 0, kSilentForGood},
    {"ZeroIsForGoodWithoutClock", true, 0, kSilentForGood},
    {"OneHour", false, 3600, kNow + 36000000000ull},
    {"Longest", false, UINT32_MAX, kNow + uint64_t{UINT32_MAX} * kTicks},
    // No end can be computed: silent for the rest of this run.
    {"ClockFails", true, 60, ~0ull},
};

INSTANTIATE_TEST_SUITE_P(Seconds, SilenceEndTest, ::testing::ValuesIn(kSilenceCases), CaseName());

std::u16string sixteenDigits(uint64_t value) {
  // Sixteen digits and the terminator, which the returned string leaves out.
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return std::u16string(text, text + 16);
}

TEST_F(StateFileTest, SilenceEndIsStoredAsSixteenDigits) {
  for (const uint32_t seconds : {0u, 3600u}) {
    SCOPED_TRACE(seconds);
    // Stopped clock, so silenceEnd and the expected value below start from the same kNow. In the
    // second round the load finds the end stored by the first, and the save has to replace it.
    const FakeClock clock = FakeClock::fixedAt(kNow);
    SessionStateFile state;
    const Loaded loaded = loadFresh(state);
    state.save(loaded.live, SessionStateFile::silenceEnd(seconds));
    EXPECT_EQ(sixteenDigits(seconds == 0 ? kSilentForGood : kNow + seconds * kTicks),
              readKey(u"StrUpdateWakeUp"));
  }
  // Pins the stored text itself, as the comparison in the loop would follow a changed constant.
  EXPECT_EQ(u"fffffffffffffffc", sixteenDigits(kSilentForGood));
}

}  // namespace
}  // namespace mrv::test
