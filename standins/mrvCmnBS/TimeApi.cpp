// File times: dep_timeGetSystemTime, dep_timeSystemToFile, dep_timeCompareFile.
#include <chrono>

#include "host/mrvCmnBS.h"

namespace mrv::cmnbs {
namespace {

constexpr uint64_t kTicksPerMillisecond = 10000;
constexpr uint64_t kTicksPerSecond = 1000 * kTicksPerMillisecond;
// The 369 years from 1601 to 1969 hold 92 multiples of four, less 1700, 1800 and 1900: 369 * 365 +
// 89 = 134774.
constexpr int64_t kDaysFrom1601To1970 = 134774;
constexpr int64_t kTicksFrom1601To1970 =
    kDaysFrom1601To1970 * 86400 * static_cast<int64_t>(kTicksPerSecond);
constexpr uint16_t kFirstYear = 1601;
// At this limit the tick count is about 9.2e18, which fits in uint64_t with room to spare.
constexpr uint16_t kLastYear = 30827;

bool isLeapYear(unsigned year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned daysInMonth(unsigned year, unsigned month) {
  static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

bool isValid(const MrvSystemTime& t) {
  if (t.year < kFirstYear || t.year > kLastYear || t.month < 1 || t.month > 12) return false;
  // Relies on the line above having refused months outside 1 to 12, because daysInMonth indexes
  // its table with month - 1.
  if (t.day < 1 || t.day > daysInMonth(t.year, t.month)) return false;
  return t.hour < 24 && t.minute < 60 && t.second < 60 && t.milliseconds < 1000;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
int64_t daysSince1970(int64_t year, unsigned month, unsigned day) {
  // January and February count as the end of the previous year, which puts the leap day last: 1
  // March is day 0 of the counted year and 29 February is day 365.
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // For 1970-01-01 the year becomes 1969, era 4 and day of era 135080, so 4 * 146097 + 135080 -
  // 719468 = 0.
  return era * 146097 + dayOfEra - 719468;
}

uint64_t toFileTime(const MrvSystemTime& t) {
  // The sum cannot be negative: isValid admits nothing before 1601-01-01, which is day -134774 and
  // gives 0 here.
  const uint64_t days =
      static_cast<uint64_t>(daysSince1970(t.year, t.month, t.day) + kDaysFrom1601To1970);
  const uint64_t seconds = ((days * 24 + t.hour) * 60 + t.minute) * 60 + t.second;
  return seconds * kTicksPerSecond + t.milliseconds * kTicksPerMillisecond;
}

uint64_t now() {
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock finer than 100 ns is rounded down to a whole tick.
  return static_cast<uint64_t>(std::chrono::floor<Ticks>(sinceEpoch).count() +
                               kTicksFrom1601To1970);
}

}  // namespace
}  // namespace mrv::cmnbs

extern "C" {

MRV_RUNTIME_API int32_t dep_timeGetSystemTime(uint64_t* now) {
  if (!now) return MRV_RUNTIME_INVALID_PARAMETER;
  *now = mrv::cmnbs::now();
  return MRV_RUNTIME_OK;
}

MRV_RUNTIME_API int32_t dep_timeSystemToFile(const MrvSystemTime* systemTime, uint64_t* fileTime) {
  if (!systemTime || !fileTime || !mrv::cmnbs::isValid(*systemTime)) {
    return MRV_RUNTIME_INVALID_PARAMETER;
  }
  *fileTime = mrv::cmnbs::toFileTime(*systemTime);
  return MRV_RUNTIME_OK;
}

MRV_RUNTIME_API int32_t dep_timeCompareFile(uint64_t first, uint64_t second) {
  // Compares instead of subtracting, since a 64-bit difference does not fit the int32_t result.
  return first > second ? 1 : (first < second ? -1 : 0);
}

}  // extern "C"
