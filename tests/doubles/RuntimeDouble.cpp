/*
 * Puts switchable versions of three C functions in front of the real ones. The extern "C"
 * definitions at the end pass each call to the single RuntimeDouble, which applies its switches
 * and forwards through the pointers held by next(). Tests set the switches from their own threads,
 * so mutex_ guards them, and changed_ links a blocked cmnbInit call with the test that waits for
 * it or releases it.
 */
#include "doubles/RuntimeDouble.h"

#include <chrono>

#include "doubles/ReplacedDefinition.h"
#include "host/mrvCmnBS.h"
#include "host/mrvCmnOS.h"
#if defined(_WIN32)
#include "doubles/ImportPatcher.h"
#endif

namespace mrv::test {

namespace {

// The three originals, redirected on first use (on Windows: the process's imports too).
struct NextFunctions {
  int32_t (*cmnbInit)(uint32_t);
  int32_t (*getHardwareId)(uint32_t, uint8_t*);
  int32_t (*getSystemTime)(uint64_t*);
};

const NextFunctions& next() {
  // A function-local static, so the lookups and redirections happen once, even when several
  // threads call first.
  static const NextFunctions functions{
      replacedDefinition("mrvCmnBS.dll", "cmnbInit", &::cmnbInit),
      replacedDefinition("mrvCmnOS.dll", "GetHardwareId", &::GetHardwareId),
      replacedDefinition("mrvCmnBS.dll", "dep_timeGetSystemTime", &::dep_timeGetSystemTime)};
  return functions;
}

#if defined(_WIN32)
// Modules linked with the program are patched before main, as symbol binding does on ELF.
[[maybe_unused]] const bool redirectedAtStart = (next(), true);
#endif

}  // namespace

RuntimeDouble& RuntimeDouble::instance() {
  static RuntimeDouble* double_ = new RuntimeDouble;
  return *double_;
}

void RuntimeDouble::reset() {
#if defined(_WIN32)
  next();
  ImportPatcher::refresh();
#endif
  std::lock_guard<std::mutex> lock(mutex_);
  cmnbInitCalls_ = 0;
  cmnbInitBlocked_ = false;
  hardwareIdFailure_.reset();
  timeOffset_ = 0;
  // Wakes a call still blocked in cmnbInit(); that call clears cmnbInitWaiting_ itself.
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
  // Returns false when the time runs out first. The predicate is checked before sleeping, so a
  // call that is already blocked is noticed at once.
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
    // A blocked call is counted and announced before it sleeps, so a test that saw it waiting also
    // finds it in cmnbInitCalls(). Unblocked, the wait below returns immediately.
    cmnbInitWaiting_ = cmnbInitBlocked_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !cmnbInitBlocked_; });
    cmnbInitWaiting_ = false;
  }
  // The lock is released by now, so a slow real function does not hold up the switches or other
  // callers.
  return next().cmnbInit(reserved);
}

int32_t RuntimeDouble::getHardwareId(uint32_t reserved, uint8_t* buffer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A simulated failure returns before the real function runs and leaves the buffer untouched.
    if (hardwareIdFailure_) return *hardwareIdFailure_;
  }
  return next().getHardwareId(reserved, buffer);
}

int32_t RuntimeDouble::getSystemTime(uint64_t* now) {
  const int32_t result = next().getSystemTime(now);
  std::lock_guard<std::mutex> lock(mutex_);
  // A negative offset works through unsigned wrap-around: -10 becomes 2^64 - 10, and adding that
  // to 100 gives 90. A failed call's output is not shifted.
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
