/*
 * Stores event times in a ring, event i in slot i % kKept, and wakes waiting threads after each
 * one.
 */
#include "EventTimes.h"

#include "ProcessUsage.h"

namespace mrv::bench {

EventTimes::EventTimes() : times_(kKept, 0) {}

void EventTimes::addNow() {
  const int64_t now = ProcessUsage::monotonicNs();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    times_[count_ % kKept] = now;
    ++count_;
  }
  added_.notify_all();
}

size_t EventTimes::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

bool EventTimes::wait(size_t index, std::chrono::milliseconds timeout, int64_t& ns) const {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!added_.wait_for(lock, timeout, [&] { return count_ > index; })) return false;
  // With count_ at 300, event 44 is the oldest kept; slot 43 already holds event 299.
  if (count_ - index > kKept) return false;
  ns = times_[index % kKept];
  return true;
}

}  // namespace mrv::bench
