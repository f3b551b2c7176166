/*
 * Keeps reports in order of arrival under one mutex. The callback appends a report and wakes the
 * waiters, while readers get copies that later reports or a reset cannot change.
 */
#include "StatusLog.h"

namespace mrv::test::e2e {

StatusLog& StatusLog::instance() {
  // Never destroyed: a worker may still report while the process exits.
  static StatusLog* log = new StatusLog;
  return *log;
}

void StatusLog::callback(int32_t value) {
  StatusLog& log = instance();
  {
    std::lock_guard<std::mutex> lock(log.mutex_);
    // The index is the size before the append, so it matches the position and starts at 0 again
    // after reset().
    log.reports_.push_back({log.reports_.size(), value, std::chrono::steady_clock::now()});
  }
  log.changed_.notify_all();
}

void StatusLog::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  reports_.clear();
}

std::vector<StatusReport> StatusLog::reports() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reports_;
}

std::vector<int32_t> StatusLog::values() const {
  std::vector<int32_t> values;
  for (const StatusReport& report : reports()) values.push_back(report.value);
  return values;
}

size_t StatusLog::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reports_.size();
}

// Takes no lock itself: waitFor() calls it with the non-recursive mutex already held.
std::optional<StatusReport> StatusLog::find(int32_t value, size_t from) const {
  for (size_t i = from; i < reports_.size(); ++i) {
    if (reports_[i].value == value) return reports_[i];
  }
  return std::nullopt;
}

std::optional<StatusReport> StatusLog::waitFor(int32_t value, size_t from,
                                               std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is tested before sleeping, so a report already logged returns at once.
  changed_.wait_for(lock, timeout, [&] { return find(value, from).has_value(); });
  return find(value, from);
}

}  // namespace mrv::test::e2e
