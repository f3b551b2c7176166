// Records what the library reports through the host's status callback, with the time of each
// call, so a test can wait for a value and measure when it came. Process-wide: the callback is a
// plain C function.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace mrv::test::e2e {

struct StatusReport {
  size_t index = 0;  // position in the log
  int32_t value = 0;
  std::chrono::steady_clock::time_point time;
};

class StatusLog {
 public:
  static StatusLog& instance();
  // The callback to hand to mrvStrUpdate.
  static void callback(int32_t value);

  void reset();
  std::vector<StatusReport> reports() const;
  std::vector<int32_t> values() const;
  size_t size() const;
  // The first report of `value` at index `from` or later, waiting up to `timeout` for it.
  std::optional<StatusReport> waitFor(int32_t value, size_t from,
                                      std::chrono::milliseconds timeout) const;

 private:
  StatusLog() = default;
  std::optional<StatusReport> find(int32_t value, size_t from) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<StatusReport> reports_;
};

}  // namespace mrv::test::e2e
