/*
 * Sets up the product runtime and libcurl once for the process and owns at most two streaming
 * sessions, one for updates and one for remote control. A successful initialize has to come before
 * update, whose first call creates the update session; later calls only start it again. The
 * finish, vpsUpdated, connect and getStatus operations act on that session if it exists. Both
 * sessions are built on the same installation id text and wake-up lock, and deinitialize takes
 * both down before it clears the flag.
 */
#include "api/Library.h"

#include <curl/curl.h>

#include <new>
#include <utility>

#include "api/HostDefaults.h"
#include "api/ResultCodes.h"
#include "host/mrvCmnBS.h"
#include "host/mrvEngLdr.h"
#include "remote/RemoteAssistanceHost.h"

namespace mrv::strupdate {

namespace {

Library* library = nullptr;

constexpr int32_t kRemoteControlClientType = 1;

}  // namespace

Library* Library::instance() {
  return library;
}

// The hosts are loaded first because sessions are later created from them. A failed allocation
// leaves the pointer null, which makes the exports answer 11102 instead of failing the load.
void Library::onLoad() {
  loadHostDefaults();
  library = new (std::nothrow) Library;
}

void Library::onUnload() {
  // A host that unloads without deinitialising may leave workers running in this code; their
  // sessions are left alone rather than freed under them.
  if (library && !library->hasSessions()) {
    delete library;
    library = nullptr;
  }
}

int32_t Library::initialize() {
  platform::CriticalSectionLock lock(libraryLock_);
  // Calls are not counted: one deinitialize undoes any number of initialize calls.
  if (libraryInitialized_) return kResultOk;
  const int32_t runtime = cmnbInit(0);
  if (runtime != 0) return runtime;
  if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
    // Undoes the runtime start, so that a later attempt begins from the same state as the first.
    cmnbFree(0);
    return kResultNotInitialized;
  }
  libraryInitialized_ = true;
  return kResultOk;
}

int32_t Library::deinitialize() {
  platform::CriticalSectionLock lock(libraryLock_);
  if (!libraryInitialized_) return kResultOk;
  // Both results are stored before they are combined. With the two calls inside the condition, &&
  // would skip the remote-control session whenever the update session was not gone.
  const bool updateGone = StreamingUpdateClient::destroy(std::move(updateSession_));
  const bool remoteControlGone = StreamingUpdateClient::destroy(std::move(remoteControlSession_));
  // A worker held up in host code still runs on libcurl and the runtime: both stay set up.
  if (updateGone && remoteControlGone) {
    curl_global_cleanup();
    cmnbFree(0);
  }
  libraryInitialized_ = false;
  return kResultOk;
}

int32_t Library::startRemoteControlChannel() {
  platform::CriticalSectionLock lock(libraryLock_);
  // When remote assistance does not start, the caller still gets kResultOk and no channel is
  // opened. An existing session is likewise left as it is and not started again.
  if (!startRemoteAssistance()) return kResultOk;
  if (remoteControlSession_) return kResultOk;
  remoteControlSession_.reset(new (std::nothrow) StreamingUpdateClient(
      hostDefaults().remoteControlHost, nullptr, kRemoteControlClientType, installationIdText_,
      &wakeUpLock_));
  if (!remoteControlSession_) return kResultOutOfMemory;
  return remoteControlSession_->start(0);
}

int32_t Library::update(const char16_t* installationId, uint32_t engineModule,
                        StatusCallback statusCallback, int32_t clientType) {
  platform::CriticalSectionLock lock(libraryLock_);
  if (!libraryInitialized_) {
    // The caller has already given the handle away, so each return before start has to close it.
    avldrCloseModule(engineModule, 0, 0);
    return kResultNotInitialized;
  }
  // Host, callback, client type and installation id are fixed by the call that creates the
  // session. Later calls use only `engineModule`.
  if (!updateSession_) {
    if (installationId) {
      size_t n = 0;
      // Copies at most 37 units, so the terminator lands at index 37 at the latest, the last of
      // the 38. A longer id is cut, and a null one leaves the stored text as it was.
      for (; n + 1 < kInstallationIdUnits && installationId[n]; ++n) {
        installationIdText_[n] = installationId[n];
      }
      installationIdText_[n] = 0;
    }
    updateSession_.reset(new (std::nothrow) StreamingUpdateClient(
        hostDefaults().updateHost, statusCallback, clientType, installationIdText_, &wakeUpLock_));
    if (!updateSession_) {
      avldrCloseModule(engineModule, 0, 0);
      return kResultOutOfMemory;
    }
  }
  return updateSession_->start(engineModule);
}

int32_t Library::finish() {
  // Runs before the lock is taken, and also when there is no update session to stop.
  unloadRemoteAssistance();
  platform::CriticalSectionLock lock(libraryLock_);
  if (!updateSession_) return kResultFailed;
  updateSession_->requestStop();
  return kResultOk;
}

int32_t Library::vpsUpdated(uint32_t engineModule) {
  platform::CriticalSectionLock lock(libraryLock_);
  if (!updateSession_) return kResultFailed;
  updateSession_->engine().install(engineModule);
  return kResultOk;
}

int32_t Library::getStatus(int32_t* active, uint64_t* lastPulseTime, uint32_t* enginePulseCount,
                           uint32_t* pulsesInserted, bool nonBlocking) {
  // The lock is handled by hand because it is entered in two ways. Every path from here to leave()
  // must reach it, so a return added in between would keep the library locked.
  if (nonBlocking) {
    if (!libraryLock_.tryEnter()) return kResultTimeout;
  } else {
    libraryLock_.enter();
  }
  int32_t activeValue = 0;
  uint64_t lastPulse = 0;
  uint32_t engineCount = 0;
  uint32_t inserted = 0;
  if (updateSession_) {
    EngineBridge& engine = updateSession_->engine();
    lastPulse = static_cast<uint64_t>(engine.lastPulseTime());
    engineCount = engine.enginePulseCount();
    inserted = engine.pulsesInserted();
    activeValue = updateSession_->connectionStatus();
  }
  libraryLock_.leave();
  // The caller's memory is written only after the lock is released. On kResultTimeout none of it
  // is touched.
  if (active) *active = activeValue;
  if (lastPulseTime) *lastPulseTime = lastPulse;
  if (enginePulseCount) *enginePulseCount = engineCount;
  if (pulsesInserted) *pulsesInserted = inserted;
  return kResultOk;
}

int32_t Library::connect() {
  platform::CriticalSectionLock lock(libraryLock_);
  // Having no session is not an error here, unlike in finish and vpsUpdated, which answer
  // kResultFailed.
  if (updateSession_) updateSession_->connectNow();
  return kResultOk;
}

}  // namespace mrv::strupdate
