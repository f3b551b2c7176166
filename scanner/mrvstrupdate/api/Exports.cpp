// The eight exported functions and the load and unload hooks. Each export forwards to the
// process-wide Library and turns anything thrown into a result code.
#include <new>

#include "api/Library.h"
#include "api/ResultCodes.h"
#include "host/mrvEngLdr.h"
#include "mrvstrupdate.h"

using mrv::strupdate::kResultFailed;
using mrv::strupdate::kResultNotInitialized;
using mrv::strupdate::kResultOutOfMemory;
using mrv::strupdate::Library;

namespace {

// Runs one export's action on the Library, or answers kResultNotInitialized without running it
// when there is none: its allocation at load failed, or the unload hook has deleted it. The
// std::bad_alloc handler must stay ahead of the catch-all, or running out of memory would be
// reported as 11103 instead of 8. Nothing thrown by the action gets past here, since callers may
// be C code that cannot unwind it.
template <typename Action>
int32_t guarded(Action action) {
  Library* library = Library::instance();
  if (!library) return kResultNotInitialized;
  try {
    return action(*library);
  } catch (const std::bad_alloc&) {
    return kResultOutOfMemory;
  } catch (...) {
    return kResultFailed;
  }
}

#if !defined(_WIN32)
// On Windows DllMain runs these.
__attribute__((constructor)) void onLibraryLoad() {
  Library::onLoad();
}

__attribute__((destructor)) void onLibraryUnload() {
  Library::onUnload();
}
#endif

}  // namespace

extern "C" {

int32_t InitializeStrUpdate(void) {
  return guarded([](Library& l) { return l.initialize(); });
}

int32_t DeinitializeStrUpdate(void) {
  return guarded([](Library& l) { return l.deinitialize(); });
}

int32_t mrvStrStartZRCChannel(void) {
  return guarded([](Library& l) { return l.startRemoteControlChannel(); });
}

int32_t mrvStrUpdate(const char16_t* installationId, int32_t /*reserved*/, uint32_t engineModule,
                     void (*statusCallback)(int32_t), int32_t clientType) {
  // The handle is the library's from this call on, but guarded returns without running the action
  // when there is no Library, so it has to be closed here or it would leak. When there is a
  // Library, its update method takes care of the handle, on its early failures too.
  if (!Library::instance()) avldrCloseModule(engineModule, 0, 0);
  return guarded([&](Library& l) {
    return l.update(installationId, engineModule, statusCallback, clientType);
  });
}

int32_t mrvStrUpdateFinish(void) {
  return guarded([](Library& l) { return l.finish(); });
}

int32_t mrvStrVPSUpdated(uint32_t engineModule) {
  return guarded([&](Library& l) { return l.vpsUpdated(engineModule); });
}

int32_t mrvStrGetStatus(int32_t* active, uint64_t* lastPulseTime, uint32_t* enginePulseCount,
                        uint32_t* pulsesInserted, uint8_t nonBlocking) {
  return guarded([&](Library& l) {
    // Any nonzero byte counts as set, not only 1.
    return l.getStatus(active, lastPulseTime, enginePulseCount, pulsesInserted, nonBlocking != 0);
  });
}

int32_t mrvStrConnect(void) {
  return guarded([](Library& l) { return l.connect(); });
}

}  // extern "C"
