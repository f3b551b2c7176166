#include "doubles/RuntimeDouble.h"

#include <dlfcn.h>

#include <chrono>

#include "host/mrvCmnBS.h"
#include "host/mrvCmnOS.h"

namespace mrv::test {

namespace {

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

RuntimeDouble& RuntimeDouble::instance() {
  static RuntimeDouble* double_ = new RuntimeDouble;
  return *double_;
}

void RuntimeDouble::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  cmnbInitCalls_ = 0;
  cmnbInitBlocked_ = false;
  hardwareIdFailure_.reset();
  timeOffset_ = 0;
  changed_.notify_all();
}

int RuntimeDouble::cmnbInitCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cmnbInitCalls_;
}

void RuntimeDouble::blockCmnbInit() {
  std::lock_guard<std::mutex> lock(mutex_);
  cmnbInitBlocked_ = true;
}

void RuntimeDouble::unblockCmnbInit() {
  std::lock_guard<std::mutex> lock(mutex_);
  cmnbInitBlocked_ = false;
  changed_.notify_all();
}

bool RuntimeDouble::waitUntilCmnbInitBlocked(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return cmnbInitWaiting_; });
}

void RuntimeDouble::setHardwareIdFailure(std::optional<int32_t> code) {
  std::lock_guard<std::mutex> lock(mutex_);
  hardwareIdFailure_ = code;
}

void RuntimeDouble::setTimeOffset(int64_t fileTimeUnits) {
  std::lock_guard<std::mutex> lock(mutex_);
  timeOffset_ = fileTimeUnits;
}

int32_t RuntimeDouble::cmnbInit(uint32_t reserved) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    ++cmnbInitCalls_;
    cmnbInitWaiting_ = cmnbInitBlocked_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !cmnbInitBlocked_; });
    cmnbInitWaiting_ = false;
  }
  static auto next = real<int32_t (*)(uint32_t)>("cmnbInit");
  return next(reserved);
}

int32_t RuntimeDouble::getHardwareId(uint32_t reserved, uint8_t* buffer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (hardwareIdFailure_) return *hardwareIdFailure_;
  }
  static auto next = real<int32_t (*)(uint32_t, uint8_t*)>("GetHardwareId");
  return next(reserved, buffer);
}

int32_t RuntimeDouble::getSystemTime(uint64_t* now) {
  static auto next = real<int32_t (*)(uint64_t*)>("dep_timeGetSystemTime");
  const int32_t result = next(now);
  std::lock_guard<std::mutex> lock(mutex_);
  if (result == 0 && now) *now += static_cast<uint64_t>(timeOffset_);
  return result;
}

}  // namespace mrv::test

extern "C" {

int32_t cmnbInit(uint32_t reserved) {
  return mrv::test::RuntimeDouble::instance().cmnbInit(reserved);
}

int32_t GetHardwareId(uint32_t reserved, uint8_t* buffer) {
  return mrv::test::RuntimeDouble::instance().getHardwareId(reserved, buffer);
}

int32_t dep_timeGetSystemTime(uint64_t* now) {
  return mrv::test::RuntimeDouble::instance().getSystemTime(now);
}

}  // extern "C"
