#include "engine/EngineBridge.h"

#include <climits>
#include <ctime>
#include <utility>

#include "host/mrvCmnBS.h"
#include "host/mrvEngLdr.h"
#include "host/mrvLog.h"
#include "strupdate/WireFormat.h"

namespace mrv::strupdate {
namespace {

// avldrLoadModule: the module set a streaming-update client loads.
constexpr uint32_t kStreamingModules = 32;
// avworkInitialize: the flags the engine expects from a streaming-update client.
constexpr uint32_t kStreamingWorkFlags = 0x40000;

const uint8_t* bytesOf(std::string_view bytes) {
  return reinterpret_cast<const uint8_t*>(bytes.data());
}

// The engine reads an absent payload as a null pointer, not as an empty buffer.
const uint8_t* bytesOrNull(std::string_view bytes) {
  return bytes.empty() ? nullptr : bytesOf(bytes);
}

uint32_t lengthOf(std::string_view bytes) {
  return static_cast<uint32_t>(bytes.size());
}

int32_t typeCode(const StrUpyRequestHeader& header) {
  return header.has_qstat() ? header.qstat().type() : 0;
}

void releaseBuffer(uint32_t module, uint8_t* buffer) {
  if (buffer != nullptr) avstrupDeallocateBuffer(module, buffer);
}

}  // namespace

EngineBridge::EngineBridge() {
  if (dep_csCreate(&engineLock_) != MRV_RUNTIME_OK) engineLock_ = 0;
}

EngineBridge::~EngineBridge() {
  closeModule();
  if (engineLock_ != 0) dep_csDelete(engineLock_);
}

template <typename Body>
bool EngineBridge::underEngineLock(Body&& body) noexcept {
  if (engineLock_ == 0 || dep_csWait(engineLock_) != MRV_RUNTIME_OK) return false;
  bool done = false;
  try {
    done = body();
  } catch (...) {
    done = false;
  }
  dep_csRelease(engineLock_);
  return done;
}

void EngineBridge::install(uint32_t module) {
  underEngineLock([&] {
    if (engineModule_ != 0 && engineModule_ != module) {
      avldrCloseModule(engineModule_, 0, 0);
      engineModule_ = 0;
    }
    if (module == 0) module = openModule();
    if (module == 0) return false;
    engineModule_ = module;
    engineVersion_.exchange(avldrGetHandleVersion(module));
    pulsesInserted_ = 0;
    enginePulseCount_ = 0;
    readEngineCounters(module);
    return true;
  });
}

uint32_t EngineBridge::openModule() {
  uint32_t handle = avldrCreateHandle(0);
  if (handle == 0) return 0;
  if (avldrLoadModule(handle, kStreamingModules, 0) != MRV_RUNTIME_OK ||
      avworkInitialize(0, 0, kStreamingWorkFlags, 0, 0, 0, 0, &handle) != MRV_RUNTIME_OK) {
    if (handle != 0) avldrCloseModule(handle, 0, 0);
    return 0;
  }
  return handle;
}

// An engine that cannot report its pulses keeps the last pulse time the session already knows.
void EngineBridge::readEngineCounters(uint32_t module) {
  AvPulsesInfo record{};
  record.size = sizeof(AvPulsesInfo);
  if (avscanGetPulsesInfo(module, &record, 0) != MRV_RUNTIME_OK) return;
  enginePulseCount_ = record.firstPulseCount + record.secondPulseCount;
  lastPulseTime_ = record.lastPulseTime;
}

void EngineBridge::closeModule() {
  underEngineLock([&] {
    if (engineModule_ == 0) return false;
    avldrCloseModule(engineModule_, 0, 0);
    engineModule_ = 0;
    return true;
  });
}

uint32_t EngineBridge::module() {
  uint32_t current = 0;
  underEngineLock([&] {
    current = engineModule_;
    return true;
  });
  return current;
}

std::optional<int32_t> EngineBridge::insertPulse(std::string_view payload) {
  std::optional<int32_t> answer;
  underEngineLock([&] {
    if (engineModule_ == 0) return false;
    std::string_view pulse;
    // Only a payload in another encoding than the usual one is parsed, and its pulse copied.
    StrUpyResponsePayloadUpdate update;
    if (!plainPulse(payload, pulse)) {
      if (!parseMessage(update, payload) || !update.has_pulse()) return false;
      pulse = update.pulse();
    }
    answer = avscanInsertNewPulse(engineModule_, bytesOf(pulse), lengthOf(pulse), 0);
    if (*answer != MRV_RUNTIME_OK) return false;
    pulsesInserted_ += 1;
    lastPulseTime_ = static_cast<int64_t>(std::time(nullptr));
    return true;
  });
  // The counters have their own lock; no need to hold the engine's while they count.
  if (answer != MRV_RUNTIME_OK) return answer;
  logAddCounter(u"Updates", 1);
  logAddCounter(u"UpdatesSize", static_cast<int32_t>(payload.size()));
  return answer;
}

void EngineBridge::handleUnknownCommand(CachedRequestHeader& header, std::string_view payload) {
  underEngineLock([&] {
    if (engineModule_ == 0) return false;
    const std::string* headerBytes = header.bytes();
    if (!headerBytes) return false;
    // The engine's verdict changes nothing here: the command is the engine's business only.
    avstrupHandleUnknownCommand(engineModule_, typeCode(header.message()), bytesOf(*headerBytes),
                                lengthOf(*headerBytes), bytesOrNull(payload), lengthOf(payload));
    return true;
  });
}

template <typename EngineCall, typename Replace>
bool EngineBridge::transform(CachedRequestHeader& header, EngineCall&& call, Replace&& replace) {
  return underEngineLock([&] {
    if (engineModule_ == 0) return false;
    const std::string* headerBytes = header.bytes();
    if (!headerBytes) return false;
    uint8_t* newHeader = nullptr;
    uint32_t newHeaderLength = 0;
    uint8_t* newData = nullptr;
    uint32_t newDataLength = 0;
    const int32_t result =
        call(*headerBytes, &newHeader, &newHeaderLength, &newData, &newDataLength);
    std::string replacement;
    const bool adopted = adoptTransformed(result, newHeader, newHeaderLength, newData,
                                          newDataLength, header, replacement);
    if (adopted && !replacement.empty()) replace(std::move(replacement));
    return adopted;
  });
}

bool EngineBridge::transformCommand(CachedRequestHeader& header, ResponsePayload& payload) {
  const int32_t type = typeCode(header.message());
  return transform(
      header,
      [&](const std::string& headerBytes, uint8_t** newHeader, uint32_t* newHeaderLength,
          uint8_t** newPayload, uint32_t* newPayloadLength) {
        return avstrupTransformCommand(engineModule_, type, bytesOf(headerBytes),
                                       lengthOf(headerBytes), newHeader, newHeaderLength,
                                       payload.bytesOrNull(), lengthOf(payload.view()), newPayload,
                                       newPayloadLength);
      },
      [&](std::string&& replacement) { payload.assign(std::move(replacement)); });
}

bool EngineBridge::transformRequest(CachedRequestHeader& header, std::string_view payload,
                                    std::string& requestBody) {
  return transform(
      header,
      [&](const std::string& headerBytes, uint8_t** newHeader, uint32_t* newHeaderLength,
          uint8_t** newBody, uint32_t* newBodyLength) {
        return avstrupTransformRequest(engineModule_, bytesOf(headerBytes), lengthOf(headerBytes),
                                       newHeader, newHeaderLength, bytesOrNull(payload),
                                       lengthOf(payload), newBody, newBodyLength);
      },
      [&](std::string&& replacement) { requestBody.swap(replacement); });
}

// Which buffers go back: a null or empty header is the engine's "unchanged", and nothing that
// comes with that answer is taken as ours (giving back a pointer the engine did not mean to hand
// out would corrupt its heap; a leaked buffer costs less). Once the engine hands out a header,
// the whole answer is ours: every non-null buffer goes back exactly once, whether the call
// succeeded, the header decodes or the second buffer is empty.
bool EngineBridge::adoptTransformed(int32_t result, uint8_t* newHeader, uint32_t newHeaderLength,
                                    uint8_t* newData, uint32_t newDataLength,
                                    CachedRequestHeader& header, std::string& replacement) {
  if (newHeader == nullptr || newHeaderLength == 0) return false;
  StrUpyRequestHeader transformed;
  const bool adopted =
      result == MRV_RUNTIME_OK && parseMessage(transformed, newHeader, newHeaderLength);
  if (adopted) {
    // Copied first: running out of memory then leaves header and data as they were.
    if (newData != nullptr) {
      replacement.assign(reinterpret_cast<const char*>(newData), newDataLength);
    }
    header.edit().Swap(&transformed);
  }
  releaseBuffer(engineModule_, newData);
  avstrupDeallocateBuffer(engineModule_, newHeader);
  return adopted;
}

}  // namespace mrv::strupdate
