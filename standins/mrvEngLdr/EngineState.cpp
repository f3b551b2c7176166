/*
 * Converts the engine's counters to and from key=value text. parse() gathers values in a local
 * table with a range and a seen flag per key, and fills *state only once every key has passed, so
 * a damaged file cannot leave it half updated. The store answers a failed parse by rebuilding the
 * counters from the pulse files.
 */
#include "EngineState.h"

#include <limits>
#include <sstream>

namespace mrv::standin {

namespace {

// Digits only, at most `maximum`; the file never holds negative values.
bool parseDecimal(const std::string& text, uint64_t maximum, uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so nothing wraps. With maximum 4294967295 and result 429496729,
    // digit 5 passes but 6 is refused, as (4294967295 - 6) / 10 is 429496728. `maximum` must be at
    // least 9, or the subtraction itself would wrap.
    if (result > (maximum - digit) / 10) return false;
    result = result * 10 + digit;
  }
  *value = result;
  return true;
}

struct Field {
  const char* key;
  uint64_t minimum;
  uint64_t maximum;
  uint64_t value;
  bool seen;
};

}  // namespace

bool EngineState::parse(const std::string& text, EngineState* state) {
  constexpr uint64_t kMaxCount = std::numeric_limits<uint32_t>::max();
  constexpr uint64_t kMaxTime = std::numeric_limits<int64_t>::max();
  // The order matters: the rows are read back by index, 0 to 3, at the end.
  Field fields[] = {{"version", 1, kMaxCount, 0, false},
                    {"firstPulseCount", 0, kMaxCount, 0, false},
                    {"secondPulseCount", 0, kMaxCount, 0, false},
                    {"lastPulseTime", 0, kMaxTime, 0, false}};
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Accepts files saved with CRLF line ends, whose '\r' would otherwise fail the digit check.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return false;
    const std::string key = line.substr(0, equals);
    // A key that matches no row is ignored, and for a repeated key the last value wins, though
    // each one must be valid.
    for (Field& field : fields) {
      if (key != field.key) continue;
      const bool valid = parseDecimal(line.substr(equals + 1), field.maximum, &field.value);
      if (!valid || field.value < field.minimum) return false;
      field.seen = true;
    }
  }
  for (const Field& field : fields) {
    if (!field.seen) return false;
  }
  state->version = static_cast<uint32_t>(fields[0].value);
  state->firstPulseCount = static_cast<uint32_t>(fields[1].value);
  state->secondPulseCount = static_cast<uint32_t>(fields[2].value);
  state->lastPulseTime = static_cast<int64_t>(fields[3].value);
  return true;
}

std::string EngineState::format() const {
  std::ostringstream out;
  out << "# mrvEngLdr stand-in definitions\n"
      << "version=" << version << "\n"
      << "firstPulseCount=" << firstPulseCount << "\n"
      << "secondPulseCount=" << secondPulseCount << "\n"
      << "lastPulseTime=" << lastPulseTime << "\n";
  return out.str();
}

}  // namespace mrv::standin
