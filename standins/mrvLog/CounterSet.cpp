/*
 * Turns counter text into a list of name and value pairs and back; an update runs parse(), add()
 * and text() in that order. Lines that parse() drops are absent from text(), so writing the result
 * back removes them from the file. Lookups scan the list, which keeps names in order of first
 * appearance.
 */
#include "CounterSet.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace mrv::log {
namespace {

// from_chars takes a minus sign but no plus sign or leading blank, and the whole text must be used
// up: "12x" stores 12 in *value yet returns false.
bool parseValue(std::string_view text, int64_t* value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, *value);
  return error == std::errc() && stop == end;
}

// Compares before adding, because signed overflow is undefined: with b = 5 and a = kMax - 2, a is
// above kMax - 5, so the result is kMax.
int64_t saturatingAdd(int64_t a, int64_t b) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if (b > 0 && a > kMax - b) return kMax;
  if (b < 0 && a < kMin - b) return kMin;
  return a + b;
}

}  // namespace

CounterSet CounterSet::parse(std::string_view text) {
  CounterSet set;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t equals = line.rfind('=');
    int64_t value = 0;
    if (equals == std::string_view::npos || equals == 0) continue;
    if (!parseValue(line.substr(equals + 1), &value)) continue;
    const std::string name(line.substr(0, equals));
    const bool known = std::any_of(set.counters_.begin(), set.counters_.end(),
                                   [&](const auto& counter) { return counter.first == name; });
    if (!known) set.counters_.emplace_back(name, value);
  }
  return set;
}

int64_t CounterSet::add(const std::string& name, int64_t value) {
  for (auto& counter : counters_) {
    if (counter.first == name) return counter.second = saturatingAdd(counter.second, value);
  }
  counters_.emplace_back(name, value);
  return value;
}

std::string CounterSet::text() const {
  std::string out;
  for (const auto& [name, value] : counters_) {
    out += name;
    out += '=';
    out += std::to_string(value);
    out += '\n';
  }
  return out;
}

}  // namespace mrv::log
