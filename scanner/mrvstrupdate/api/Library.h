// The process-wide state behind the eight exports: the initialisation flag, the library and
// wake-up locks, the two session slots and the installation id text.
//
// Lock order: a host thread takes libraryLock first and a session lock after it; a worker
// never takes libraryLock. The status callback never runs under libraryLock (it runs on the
// workers). Every operation returns a result code and lets no exception escape.
#pragma once

#include <cstdint>
#include <memory>

#include "mrv/platform/Sync.h"
#include "session/StreamingUpdateClient.h"

namespace mrv::strupdate {

class Library {
 public:
  static constexpr size_t kInstallationIdUnits = 38;  // terminator included

  // Created by the load hook, destroyed by the unload hook.
  static Library* instance();
  static void onLoad();
  static void onUnload();

  int32_t initialize();
  int32_t deinitialize();
  int32_t startRemoteControlChannel();
  int32_t update(const char16_t* installationId, uint32_t engineModule,
                 StatusCallback statusCallback, int32_t clientType);
  int32_t finish();
  int32_t vpsUpdated(uint32_t engineModule);
  int32_t getStatus(int32_t* active, uint64_t* lastPulseTime, uint32_t* enginePulseCount,
                    uint32_t* pulsesInserted, bool nonBlocking);
  int32_t connect();

 private:
  bool hasSessions() const { return updateSession_ || remoteControlSession_; }

  bool libraryInitialized_ = false;
  platform::CriticalSection libraryLock_;
  platform::CriticalSection wakeUpLock_;
  std::unique_ptr<StreamingUpdateClient> updateSession_;
  std::unique_ptr<StreamingUpdateClient> remoteControlSession_;
  char16_t installationIdText_[kInstallationIdUnits] = {};
};

}  // namespace mrv::strupdate
