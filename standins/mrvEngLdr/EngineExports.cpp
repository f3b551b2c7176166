// The C entry points of libmrvEngLdr.so. Each finds its module in the handle table and lets no
// C++ exception through. None calls another exported function: a test double in the executable
// replaces those, and the engine must not call into it.
#include <new>

#include "EngineModule.h"
#include "common/CallGuard.h"
#include "common/HandleTable.h"
#include "host/mrvEngLdr.h"

namespace {

using mrv::standin::EngineModule;
using mrv::standin::guardedCall;
using mrv::standin::HandleTable;

// Every engine handle of the process; lives as long as the process.
HandleTable<EngineModule>& modules() {
  static HandleTable<EngineModule>* table = new HandleTable<EngineModule>();
  return *table;
}

// Runs `action` on the module behind `handle`; MRV_RUNTIME_INVALID_HANDLE for an unknown one.
template <typename Action>
int32_t withModule(uint32_t handle, Action action) noexcept {
  return guardedCall<int32_t>(mrv::standin::kGeneralFailure, MRV_RUNTIME_OUT_OF_MEMORY, [&] {
    const std::shared_ptr<EngineModule> module = modules().get(handle);
    return module ? action(*module) : MRV_RUNTIME_INVALID_HANDLE;
  });
}

}  // namespace

extern "C" {

MRV_RUNTIME_API uint32_t avldrCreateHandle(uint32_t) {
  return guardedCall<uint32_t>(0, 0,
                               [] { return modules().add(std::make_shared<EngineModule>()); });
}

MRV_RUNTIME_API int32_t avldrLoadModule(uint32_t handle, uint32_t, uint32_t) {
  return withModule(handle, [](EngineModule& module) { return module.load(); });
}

MRV_RUNTIME_API int32_t avworkInitialize(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                         uint32_t, uint32_t* handle) {
  if (!handle) return MRV_RUNTIME_INVALID_PARAMETER;
  return withModule(*handle, [](EngineModule& module) { return module.initialise(); });
}

MRV_RUNTIME_API uint32_t avldrGetHandleVersion(uint32_t handle) {
  return guardedCall<uint32_t>(0, 0, [&]() -> uint32_t {
    const std::shared_ptr<EngineModule> module = modules().get(handle);
    return module ? module->version() : 0;
  });
}

MRV_RUNTIME_API int32_t avscanGetPulsesInfo(uint32_t handle, void* record, uint32_t) {
  return withModule(handle, [&](EngineModule& module) { return module.pulsesInfo(record); });
}

MRV_RUNTIME_API int32_t avldrCloseModule(uint32_t handle, uint32_t, uint32_t) {
  return guardedCall<int32_t>(mrv::standin::kGeneralFailure, MRV_RUNTIME_OUT_OF_MEMORY, [&] {
    return modules().remove(handle) ? MRV_RUNTIME_OK : MRV_RUNTIME_INVALID_HANDLE;
  });
}

MRV_RUNTIME_API int32_t avscanInsertNewPulse(uint32_t handle, const uint8_t* pulse, uint32_t length,
                                             uint32_t) {
  return withModule(handle,
                    [&](EngineModule& module) { return module.insertPulse(pulse, length); });
}

MRV_RUNTIME_API int32_t avstrupHandleUnknownCommand(uint32_t handle, int32_t type,
                                                    const uint8_t* header, uint32_t headerLength,
                                                    const uint8_t* payload,
                                                    uint32_t payloadLength) {
  return withModule(handle, [&](EngineModule& module) {
    return module.recordCommand(type, header, headerLength, payload, payloadLength);
  });
}

MRV_RUNTIME_API int32_t avstrupTransformCommand(uint32_t handle, int32_t, const uint8_t* header,
                                                uint32_t headerLength, uint8_t**, uint32_t*,
                                                const uint8_t* payload, uint32_t payloadLength,
                                                uint8_t**, uint32_t*) {
  return withModule(handle, [&](EngineModule& module) {
    return module.checkTransform(header, headerLength, payload, payloadLength);
  });
}

MRV_RUNTIME_API int32_t avstrupTransformRequest(uint32_t handle, const uint8_t* header,
                                                uint32_t headerLength, uint8_t**, uint32_t*,
                                                const uint8_t* body, uint32_t bodyLength, uint8_t**,
                                                uint32_t*) {
  return withModule(handle, [&](EngineModule& module) {
    return module.checkTransform(header, headerLength, body, bodyLength);
  });
}

// The transforms never hand out a buffer, so no pointer given back here is the engine's to
// free; null and foreign pointers alike are left alone.
MRV_RUNTIME_API void avstrupDeallocateBuffer(uint32_t, uint8_t*) {}

}  // extern "C"
