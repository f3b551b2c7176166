// The monotonic times (ProcessUsage::monotonicNs) at which one kind of event happened, and a
// wait for the next one. It keeps the times of the last kKept events only, in storage taken
// once, so counting millions of events neither grows the process nor costs more than a lock.
// Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace mrv::bench {

class EventTimes {
 public:
  static constexpr size_t kKept = 256;

  EventTimes();
  void addNow();
  size_t size() const;
  // The time of event `index` (0-based), once it happened; false on time-out, or when the
  // event is older than the last kKept.
  bool wait(size_t index, std::chrono::milliseconds timeout, int64_t& ns) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable added_;
  std::vector<int64_t> times_;
  size_t count_ = 0;
};

}  // namespace mrv::bench
