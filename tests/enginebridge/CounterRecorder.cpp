/*
 * Collects the counter calls of the process in one list behind a mutex: logAddCounter, at the
 * bottom, appends to the single instance, and tests clear it or read a copy.
 */
#include "CounterRecorder.h"

#include "host/mrvLog.h"

namespace mrv::test {

CounterRecorder& CounterRecorder::instance() {
  static CounterRecorder recorder;
  return recorder;
}

void CounterRecorder::reset() {
  std::lock_guard<std::mutex> hold(mutex_);
  calls_.clear();
}

void CounterRecorder::record(const char16_t* name, int32_t value) {
  std::lock_guard<std::mutex> hold(mutex_);
  // A null name is stored as an empty one, as building a u16string from null is undefined.
  calls_.emplace_back(name != nullptr ? std::u16string(name) : std::u16string(), value);
}

std::vector<CounterRecorder::Call> CounterRecorder::calls() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return calls_;
}

}  // namespace mrv::test

extern "C" int32_t logAddCounter(const char16_t* name, int32_t value) {
  mrv::test::CounterRecorder::instance().record(name, value);
  return MRV_RUNTIME_OK;
}
