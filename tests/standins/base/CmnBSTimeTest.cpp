// File times of mrvCmnBS.
#include <gtest/gtest.h>

#include <ctime>

#include "host/mrvCmnBS.h"

namespace {

MrvSystemTime at(uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 0,
                 uint16_t minute = 0, uint16_t second = 0, uint16_t ms = 0) {
  // Value-initialised, so dayOfWeek, which has no parameter here, is zero.
  MrvSystemTime t{};
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.milliseconds = ms;
  return t;
}

struct KnownTime {
  MrvSystemTime time;
  // Counted in steps of 100 ns from the start of 1601, so 1601-01-01 is 0 and 1970-01-01 is
  // 11644473600 seconds times 10000000.
  uint64_t fileTime;
};

TEST(CmnBSTime, SystemTimesConvertToKnownFileTimes) {
  MrvSystemTime withDayOfWeek = at(2012, 1, 1);
  withDayOfWeek.dayOfWeek = 9;  // ignored, even when impossible
  // Besides the two epochs, the rows take a leap day in a century year and the last millisecond of
  // year 30827, the highest year accepted. A time of .999 s ends in 9990000 steps, as the value
  // has no finer part than the millisecond.
  const KnownTime kTimes[] = {
      {at(2012, 1, 1), 129698496000000000ull},
      {withDayOfWeek, 129698496000000000ull},
      {at(1601, 1, 1), 0},
      {at(1970, 1, 1), 116444736000000000ull},
      {at(2000, 2, 29, 23, 59, 59, 999), 125963423999990000ull},
      {at(9999, 12, 31, 23, 59, 59, 999), 2650467743999990000ull},
      {at(30827, 12, 31, 23, 59, 59, 999), 9223149887999990000ull},
  };
  for (const KnownTime& known : kTimes) {
    // Starts at 1 so that the 0 expected for 1601 has to be written by the call.
    uint64_t fileTime = 1;
    EXPECT_EQ(dep_timeSystemToFile(&known.time, &fileTime), MRV_RUNTIME_OK) << known.fileTime;
    EXPECT_EQ(fileTime, known.fileTime);
  }
}

TEST(CmnBSTime, InvalidFieldsAreRefused) {
  // Most rows sit one step outside a limit: year 1600 is before the first file time, hour 24 and
  // second 60 are past the last. 1900 divides by 4 but is no leap year, while 2000 is one and
  // still ends February at the 29th.
  const MrvSystemTime kInvalid[] = {
      at(1600, 12, 31),         at(30828, 1, 1),
      at(2012, 0, 1),           at(2012, 13, 1),
      at(2012, 1, 0),           at(2012, 1, 32),
      at(2012, 4, 31),          at(1900, 2, 29),
      at(2011, 2, 29),          at(2000, 2, 30),
      at(2012, 1, 1, 24),       at(2012, 1, 1, 0, 60),
      at(2012, 1, 1, 0, 0, 60), at(2012, 1, 1, 0, 0, 0, 1000),
  };
  for (const MrvSystemTime& time : kInvalid) {
    uint64_t fileTime = 42;
    EXPECT_EQ(dep_timeSystemToFile(&time, &fileTime), MRV_RUNTIME_INVALID_PARAMETER)
        << time.year << "-" << time.month << "-" << time.day << " " << time.hour << ":"
        << time.minute << ":" << time.second << "." << time.milliseconds;
    // A refused time leaves the output as it was.
    EXPECT_EQ(fileTime, 42u);
  }
}

TEST(CmnBSTime, NullPointersAreRefused) {
  const MrvSystemTime time = at(2012, 1, 1);
  uint64_t fileTime = 0;
  EXPECT_EQ(dep_timeSystemToFile(nullptr, &fileTime), MRV_RUNTIME_INVALID_PARAMETER);
  EXPECT_EQ(dep_timeSystemToFile(&time, nullptr), MRV_RUNTIME_INVALID_PARAMETER);
  EXPECT_EQ(dep_timeGetSystemTime(nullptr), MRV_RUNTIME_INVALID_PARAMETER);
}

TEST(CmnBSTime, SystemTimeIsTheWallClockInFileTimeUnits) {
  constexpr uint64_t kTicksPerSecond = 10000000;
  // time() counts from 1970 and file times from 1601; 11644473600 is the number of seconds between
  // them.
  const uint64_t before =
      (static_cast<uint64_t>(std::time(nullptr)) + 11644473600u) * kTicksPerSecond;
  uint64_t now = 0;
  ASSERT_EQ(dep_timeGetSystemTime(&now), MRV_RUNTIME_OK);
  // One second more than above, because time() drops the fraction: a clock at 10.7 s reads 10, and
  // the file time must lie below 11.
  const uint64_t after =
      (static_cast<uint64_t>(std::time(nullptr)) + 11644473601u) * kTicksPerSecond;
  EXPECT_GE(now, before);
  EXPECT_LT(now, after);
}

TEST(CmnBSTime, CompareOrdersTheFullUnsignedRange) {
  struct Case {
    uint64_t first, second;
    int32_t expected;
  };
  // The rows with the top bit set fail if the values are compared as signed or by the sign of
  // their difference: UINT64_MAX would become -1 and sort below 0.
  const Case kCases[] = {
      {1, 2, -1},          {2, 1, 1},          {5, 5, 0},
      {0, UINT64_MAX, -1}, {UINT64_MAX, 0, 1}, {0x8000000000000000ull, 0x7FFFFFFFFFFFFFFFull, 1},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(dep_timeCompareFile(c.first, c.second), c.expected) << c.first << " " << c.second;
  }
}

}  // namespace
