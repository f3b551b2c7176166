// Records every logAddCounter call of the process: this test executable defines logAddCounter
// itself, so its definition wins over libmrvLog.so's for the code under test. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace mrv::test {

class CounterRecorder {
 public:
  using Call = std::pair<std::u16string, int32_t>;

  static CounterRecorder& instance();

  void reset();
  void record(const char16_t* name, int32_t value);
  std::vector<Call> calls() const;

 private:
  CounterRecorder() = default;

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace mrv::test
