// A double for a few product-runtime functions. RuntimeDouble.cpp defines cmnbInit,
// GetHardwareId and dep_timeGetSystemTime; linked into a test executable those definitions win
// over the stand-ins' for every caller in the process (the library included). Each forwards to
// the real function (dlsym(RTLD_NEXT)) unless a switch says otherwise. On Windows the other
// modules' imports of the three are patched to the double (see ImportPatcher.h).
//
// A test target links mrv_runtime_double and references RuntimeDouble (instance().reset()).
// Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace mrv::test {

class RuntimeDouble {
 public:
  static RuntimeDouble& instance();
  void reset();

  // cmnbInit: counts calls; when blocked, a call waits inside until unblock().
  int cmnbInitCalls() const;
  void blockCmnbInit();
  void unblockCmnbInit();
  // Waits until a blocked cmnbInit call has begun.
  bool waitUntilCmnbInitBlocked(int timeoutMs);

  // GetHardwareId fails with this code (nullopt: the real one).
  void setHardwareIdFailure(std::optional<int32_t> code);
  // The system time moves by this many 100-ns units against the real clock.
  void setTimeOffset(int64_t fileTimeUnits);

  // The double's side of the C functions.
  int32_t cmnbInit(uint32_t reserved);
  int32_t getHardwareId(uint32_t reserved, uint8_t* buffer);
  int32_t getSystemTime(uint64_t* now);

 private:
  RuntimeDouble() = default;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int cmnbInitCalls_ = 0;
  bool cmnbInitBlocked_ = false;
  bool cmnbInitWaiting_ = false;
  std::optional<int32_t> hardwareIdFailure_;
  int64_t timeOffset_ = 0;
};

}  // namespace mrv::test
