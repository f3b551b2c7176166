// The counters of counters.txt in memory: one "name=value" line each, in file order, values
// signed 64-bit. Not thread-safe; the caller holds the file's lock while it uses one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mrv::log {

class CounterSet {
 public:
  // Keeps every well-formed line; a line without '=' or with a bad number is dropped, and of
  // two lines with the same name the first counts. The name ends at the last '='.
  static CounterSet parse(std::string_view text);

  // Adds to the counter (a new one starts at 0), held within the 64-bit range. The new value.
  int64_t add(const std::string& name, int64_t value);
  std::string text() const;

 private:
  std::vector<std::pair<std::string, int64_t>> counters_;
};

}  // namespace mrv::log
