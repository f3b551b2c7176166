// Auto-reset events: dep_eventCreate, Release, Pulse, Wait, Delete.
#include "ObjectTables.h"
#include "SignalEvent.h"
#include "common/CallGuard.h"
#include "host/mrvCmnBS.h"

using mrv::cmnbs::SignalEvent;
using mrv::standin::guardedCall;

extern "C" {

// Every event is auto-reset and starts unsignalled; the flags do not change that.
MRV_RUNTIME_API int32_t dep_eventCreate(uint32_t /*flags*/, mrvHandle* event,
                                        uint32_t /*reserved1*/, uint32_t /*reserved2*/) {
  return guardedCall([&] { return mrv::cmnbs::createObject<SignalEvent>(event); });
}

MRV_RUNTIME_API int32_t dep_eventRelease(mrvHandle event) {
  return guardedCall([&] {
    return mrv::cmnbs::withObject<SignalEvent>(event, [](SignalEvent& e) {
      e.release();
      return MRV_RUNTIME_OK;
    });
  });
}

MRV_RUNTIME_API int32_t dep_eventPulse(mrvHandle event) {
  return guardedCall([&] {
    return mrv::cmnbs::withObject<SignalEvent>(event, [](SignalEvent& e) {
      e.pulse();
      return MRV_RUNTIME_OK;
    });
  });
}

MRV_RUNTIME_API int32_t dep_eventWait(mrvHandle event, uint32_t milliseconds) {
  return guardedCall([&] {
    return mrv::cmnbs::withObject<SignalEvent>(
        event, [&](SignalEvent& e) { return e.wait(milliseconds); });
  });
}

// Waits in progress on the event end with MRV_RUNTIME_INVALID_HANDLE.
MRV_RUNTIME_API int32_t dep_eventDelete(mrvHandle event) {
  return guardedCall([&] { return mrv::cmnbs::deleteObject<SignalEvent>(event); });
}

}  // extern "C"
