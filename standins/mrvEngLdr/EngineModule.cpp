/*
 * Takes one engine handle through its stages and passes its requests on to the EngineStore that
 * load() opened. The methods lock mutex_, then check stage_, then any arguments, so a call at the
 * wrong stage is reported as such even if its arguments are bad too. The stage only moves forward
 * and store_ is set before it leaves kCreated, which is why the later methods use store_ without a
 * null check. Counters are read from the store on each request and not cached here.
 */
#include "EngineModule.h"

#include <time.h>

#include <cstring>

#include "host/mrvCmnOS.h"
#include "host/mrvEngLdr.h"
#include "mrv/platform/Text.h"

namespace mrv::standin {

namespace {

constexpr uint32_t kPulsesInfoSize = sizeof(AvPulsesInfo);

int32_t engineFolder(std::string* folder) {
  const char16_t* data = fsGetMarvoDataPath();
  // Null is a failed lookup and an empty string a variable set to nothing. Without the second test
  // the engine folder could end up as "/engine" at the root.
  if (!data || !*data) return MRV_RUNTIME_PATH_NOT_FOUND;
  *folder = platform::nativePath(data) + "/engine";
  return MRV_RUNTIME_OK;
}

// A null pointer stands for no bytes only when the length says so too.
bool validBytes(const uint8_t* bytes, uint32_t length) {
  return bytes || length == 0;
}

std::string copyBytes(const uint8_t* bytes, uint32_t length) {
  // A zero length may come with a null pointer, which must not reach the std::string constructor.
  return length == 0 ? std::string() : std::string(reinterpret_cast<const char*>(bytes), length);
}

int64_t now() {
  return static_cast<int64_t>(::time(nullptr));
}

}  // namespace

int32_t EngineModule::load() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stage_ != Stage::kCreated) return MRV_RUNTIME_INVALID_HANDLE;
  std::string folder;
  const int32_t found = engineFolder(&folder);
  if (found != MRV_RUNTIME_OK) return found;
  // Kept local until open() succeeds: a failed load leaves store_ empty and the stage at kCreated,
  // so the same handle can be loaded again.
  auto store = std::make_unique<EngineStore>(folder);
  const int32_t opened = store->open();
  if (opened != MRV_RUNTIME_OK) return opened;
  store_ = std::move(store);
  stage_ = Stage::kLoaded;
  return MRV_RUNTIME_OK;
}

int32_t EngineModule::initialise() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stage_ != Stage::kLoaded) return MRV_RUNTIME_INVALID_HANDLE;
  stage_ = Stage::kInitialised;
  return MRV_RUNTIME_OK;
}

uint32_t EngineModule::version() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stage_ != Stage::kInitialised) return 0;
  EngineState state;
  // An unreadable state gives 0 just as an uninitialised module does; parsed versions start at 1,
  // so 0 is free for this.
  return store_->readState(&state) == MRV_RUNTIME_OK ? state.version : 0;
}

int32_t EngineModule::pulsesInfo(void* record) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stage_ != Stage::kInitialised) return MRV_RUNTIME_INVALID_HANDLE;
  if (!record) return MRV_RUNTIME_INVALID_PARAMETER;
  AvPulsesInfo info;
  // The caller's record need not be aligned for the struct.
  std::memcpy(&info.size, record, sizeof info.size);
  if (info.size != kPulsesInfoSize) return MRV_RUNTIME_INVALID_PARAMETER;
  EngineState state;
  const int32_t read = store_->readState(&state);
  if (read != MRV_RUNTIME_OK) return read;
  // Clears padding and fields not set below, so no leftover stack bytes are copied to the caller.
  // The record is written only after the state was read, and stays untouched on failure.
  std::memset(&info, 0, sizeof info);
  info.size = kPulsesInfoSize;
  info.firstPulseCount = state.firstPulseCount;
  info.secondPulseCount = state.secondPulseCount;
  info.lastPulseTime = state.lastPulseTime;
  std::memcpy(record, &info, sizeof info);
  return MRV_RUNTIME_OK;
}

int32_t EngineModule::insertPulse(const uint8_t* pulse, uint32_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stage_ != Stage::kInitialised) return MRV_RUNTIME_INVALID_HANDLE;
  // Zero length is an error here, unlike in recordCommand: the store's recovery skips empty pulse
  // files, so such a pulse would not be counted again.
  if (!pulse || length == 0) return MRV_RUNTIME_INVALID_PARAMETER;
  return store_->insertPulse(pulse, length, now());
}

int32_t EngineModule::recordCommand(int32_t type, const uint8_t* header, uint32_t headerLength,
                                    const uint8_t* payload, uint32_t payloadLength) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stage_ != Stage::kInitialised) return MRV_RUNTIME_INVALID_HANDLE;
  if (!validBytes(header, headerLength) || !validBytes(payload, payloadLength)) {
    return MRV_RUNTIME_INVALID_PARAMETER;
  }
  return store_->recordCommand(type, copyBytes(header, headerLength),
                               copyBytes(payload, payloadLength), now());
}

int32_t EngineModule::checkTransform(const uint8_t* header, uint32_t headerLength,
                                     const uint8_t* body, uint32_t bodyLength) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stage_ != Stage::kInitialised) return MRV_RUNTIME_INVALID_HANDLE;
  if (!validBytes(header, headerLength) || !validBytes(body, bodyLength)) {
    return MRV_RUNTIME_INVALID_PARAMETER;
  }
  return MRV_RUNTIME_OK;
}

}  // namespace mrv::standin
