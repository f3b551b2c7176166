// One engine handle: created, then loaded (avldrLoadModule finds the data folder and opens the
// definitions), then initialised (avworkInitialize); only an initialised module answers the
// other calls. Owned by the handle table through shared_ptr; every member takes the module's
// own mutex, so calls of one handle are serialised whatever the caller does.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "EngineStore.h"

namespace mrv::standin {

class EngineModule {
 public:
  EngineModule() = default;
  EngineModule(const EngineModule&) = delete;
  EngineModule& operator=(const EngineModule&) = delete;

  // Opens "<data>/engine" of fsGetMarvoDataPath(). MRV_RUNTIME_INVALID_HANDLE when the module
  // is not freshly created; the folder's error when it cannot be made or its state read.
  int32_t load();
  // MRV_RUNTIME_INVALID_HANDLE unless loaded and not yet initialised.
  int32_t initialise();

  // The rest answer MRV_RUNTIME_INVALID_HANDLE (version: 0) until the module is initialised.
  uint32_t version();
  // `record` is an AvPulsesInfo whose size field the caller set to 48.
  int32_t pulsesInfo(void* record);
  int32_t insertPulse(const uint8_t* pulse, uint32_t length);
  int32_t recordCommand(int32_t type, const uint8_t* header, uint32_t headerLength,
                        const uint8_t* payload, uint32_t payloadLength);
  // The engine has nothing to change in a command or request: validates and returns 0.
  int32_t checkTransform(const uint8_t* header, uint32_t headerLength, const uint8_t* body,
                         uint32_t bodyLength);

 private:
  enum class Stage { kCreated, kLoaded, kInitialised };

  std::mutex mutex_;
  Stage stage_ = Stage::kCreated;
  std::unique_ptr<EngineStore> store_;  // set by load()
};

}  // namespace mrv::standin
