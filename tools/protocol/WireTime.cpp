/*
 * Converts between the system clock, wire seconds and UTC text; both text functions add up to Unix
 * time and leave the formatting to isoText().
 */
#include "protocol/WireTime.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace mrv::protocol {
namespace {

// A negative `milliseconds` leaves the fraction out. gmtime_r() fails when the year does not fit
// its field, and the text then says so instead of showing a date.
std::string isoText(time_t unixSeconds, int milliseconds) {
  std::tm parts{};
  if (gmtime_r(&unixSeconds, &parts) == nullptr) return "out of range";
  char text[40];
  const size_t used = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  std::string result(text, used);
  if (milliseconds >= 0) {
    std::snprintf(text, sizeof text, ".%03d", milliseconds);
    result += text;
  }
  return result + "Z";
}

}  // namespace

int64_t wireSecondsNow() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(now).count() - kWireEpochUnixSeconds;
}

std::string wireSecondsText(int64_t wireSeconds) {
  // 86400 wire seconds give "2012-01-02T00:00:00Z".
  return isoText(static_cast<time_t>(wireSeconds + kWireEpochUnixSeconds), -1);
}

std::string utcNowText() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  // Both parts come from one clock reading, so they belong together: 1234 ms splits into second 1
  // and ".234".
  return isoText(static_cast<time_t>(ms / 1000), static_cast<int>(ms % 1000));
}

}  // namespace mrv::protocol
