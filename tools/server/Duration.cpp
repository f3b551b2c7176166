/*
 * Turns duration text into milliseconds and back, both ways through one table of units.
 */
#include "server/Duration.h"

#include <charconv>
#include <cstdint>

namespace mrv::server {
namespace {

struct Unit {
  std::string_view suffix;
  int64_t millis;
};

// Smallest unit first: durationText() walks the table from the end to find the largest that fits.
constexpr Unit kUnits[] = {{"ms", 1}, {"s", 1000}, {"m", 60000}, {"h", 3600000}};

}  // namespace

bool parseDuration(std::string_view text, Millis& duration, std::string& error) {
  int64_t count = 0;
  const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), count);
  const std::string_view suffix(end, static_cast<size_t>(text.data() + text.size() - end));
  // A number too large for int64_t also ends here, since from_chars reports it as a fault.
  if (fault != std::errc() || count < 0) {
    error = "'" + std::string(text) + "' is not a duration (write e.g. 250ms, 30s, 5m)";
    return false;
  }
  if (suffix.empty() && count == 0) {
    duration = Millis(0);
    return true;
  }
  for (const Unit& unit : kUnits) {
    if (suffix != unit.suffix) continue;
    // Checked before multiplying, with a factor of 1000 to spare: hours are taken up to
    // 2562047788.
    if (count > INT64_MAX / unit.millis / 1000) break;
    duration = Millis(count * unit.millis);
    return true;
  }
  error = "'" + std::string(text) + "' needs a unit: ms, s, m or h (e.g. 250ms, 30s)";
  return false;
}

std::string durationText(Millis duration) {
  const int64_t millis = duration.count();
  for (int i = 3; i > 0; --i) {
    // 90000 is no whole number of hours or minutes, so it becomes "90s"; 0 skips the loop and
    // becomes "0ms".
    if (millis != 0 && millis % kUnits[i].millis == 0) {
      return std::to_string(millis / kUnits[i].millis) + std::string(kUnits[i].suffix);
    }
  }
  return std::to_string(millis) + "ms";
}

}  // namespace mrv::server
