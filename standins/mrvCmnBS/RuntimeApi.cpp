// Runtime start and stop, and the operating-system ids and clock.
#include <atomic>

#include "host/mrvCmnBS.h"
#include "mrv/platform/Thread.h"

namespace mrv::cmnbs {
namespace {

// Outstanding cmnbInit calls of the whole process.
std::atomic<uint32_t>& initCount() {
  static std::atomic<uint32_t> count{0};
  return count;
}

// Counts down without passing 0, so that a surplus cmnbFree cannot spoil a later cmnbInit.
bool countDown() {
  uint32_t current = initCount().load();
  while (current > 0) {
    if (initCount().compare_exchange_weak(current, current - 1)) return true;
  }
  return false;
}

}  // namespace
}  // namespace mrv::cmnbs

extern "C" {

MRV_RUNTIME_API int32_t cmnbInit(uint32_t /*reserved*/) {
  ++mrv::cmnbs::initCount();
  return MRV_RUNTIME_OK;
}

MRV_RUNTIME_API int32_t cmnbFree(uint32_t /*reserved*/) {
  return mrv::cmnbs::countDown() ? MRV_RUNTIME_OK : MRV_RUNTIME_INVALID_PARAMETER;
}

MRV_RUNTIME_API uint32_t dep_osGetTickCount(void) {
  return mrv::platform::tickCount();
}

MRV_RUNTIME_API uint32_t dep_osGetCurrentThreadId(void) {
  return mrv::platform::currentThreadId();
}

MRV_RUNTIME_API uint32_t dep_osGetCurrentProcessID(void) {
  return mrv::platform::currentProcessId();
}

}  // extern "C"
