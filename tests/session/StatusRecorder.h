// Records the values a session reports through its status callback (a plain C function), so a
// test can wait for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace mrv::test {

class StatusRecorder {
 public:
  static StatusRecorder& instance() {
    static StatusRecorder* recorder = new StatusRecorder;
    return *recorder;
  }
  static void callback(int32_t value) { instance().add(value); }

  void reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.clear();
  }
  void add(int32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.push_back(value);
    changed_.notify_all();
  }
  std::vector<int32_t> values() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_;
  }
  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_.size();
  }
  // Waits for `value` at index `from` or later; true when it came in time.
  bool waitFor(int32_t value, size_t from, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (size_t i = from; i < values_.size(); ++i) {
        if (values_[i] == value) return true;
      }
      return false;
    });
  }

 private:
  StatusRecorder() = default;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int32_t> values_;
};

// Waits for a condition that no event announces, checking it every millisecond.
template <typename Predicate>
bool eventually(Predicate predicate, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace mrv::test
