// Counts completed exchanges and takes a usage sample (ProcessUsage) on the exchange thread the
// moment the count reaches each armed mark, so a measured window holds exactly the exchanges
// between two marks. count() is cheap (one atomic add and one compare) unless a mark is hit.
//
// arm() before the exchanges start; count() from one thread; the rest from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "ProcessUsage.h"

namespace mrv::bench {

class ExchangeMarks {
 public:
  // Ascending counts; replaces earlier marks.
  void arm(std::vector<uint64_t> counts);
  void count();
  uint64_t total() const { return count_.load(); }
  // The sample of mark `index`, once its count was reached; false on time-out.
  bool wait(size_t index, std::chrono::milliseconds timeout, UsageSample& sample) const;

 private:
  static constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();

  void reach();

  std::atomic<uint64_t> count_{0};
  std::atomic<uint64_t> next_{kNone};
  mutable std::mutex mutex_;
  mutable std::condition_variable reached_;
  std::vector<uint64_t> marks_;
  std::vector<UsageSample> samples_;
};

}  // namespace mrv::bench
