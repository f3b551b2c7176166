#include "ExchangeMarks.h"

namespace mrv::bench {

void ExchangeMarks::arm(std::vector<uint64_t> counts) {
  std::lock_guard<std::mutex> lock(mutex_);
  marks_ = std::move(counts);
  samples_.clear();
  // Taken now, so a sample at a mark allocates nothing that a later sample's heap would count;
  // and one sample first, as the C library keeps what it sets up for the first one.
  samples_.reserve(marks_.size());
  ProcessUsage::sample();
  next_ = marks_.empty() ? kNone : marks_.front();
}

void ExchangeMarks::count() {
  const uint64_t count = ++count_;
  if (count == next_.load(std::memory_order_relaxed)) reach();
}

void ExchangeMarks::reach() {
  const UsageSample sample = ProcessUsage::sample();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    samples_.push_back(sample);
    const size_t following = samples_.size();
    next_ = following < marks_.size() ? marks_[following] : kNone;
  }
  reached_.notify_all();
}

bool ExchangeMarks::wait(size_t index, std::chrono::milliseconds timeout,
                         UsageSample& sample) const {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!reached_.wait_for(lock, timeout, [&] { return samples_.size() > index; })) return false;
  sample = samples_[index];
  return true;
}

}  // namespace mrv::bench
