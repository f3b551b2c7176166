/*
 * Puts a measuring layer between the library and the scan engine. bind() looks up the engine's
 * functions and keeps them in one table; the exported functions of the same names note the call in
 * the single EngineTap and pass their arguments on through that table. The table starts out null,
 * so bind() has to succeed before the library makes its first call.
 */
#include "EngineTap.h"

#include <dlfcn.h>

#include "host/mrvEngLdr.h"

namespace mrv::bench {

struct EngineFunctions {
  decltype(&avstrupTransformRequest) transformRequest = nullptr;
  decltype(&avstrupTransformCommand) transformCommand = nullptr;
  decltype(&avscanInsertNewPulse) insertNewPulse = nullptr;
  decltype(&avldrCloseModule) closeModule = nullptr;
};

namespace {

EngineFunctions functions;

template <typename Function>
bool find(void* engine, const char* name, Function& function, std::string& error) {
  // Looking in the engine's own handle matters: a search of the whole process could find this
  // executable's function of the same name, which would then forward to itself.
  function = reinterpret_cast<Function>(dlsym(engine, name));
  if (function == nullptr) error = std::string("the engine has no ") + name;
  return function != nullptr;
}

}  // namespace

// real_ points at the table itself, so what bind() fills in later is seen through real().
EngineTap::EngineTap() : real_(&functions) {}

EngineTap& EngineTap::instance() {
  static EngineTap tap;
  return tap;
}

EngineTap::StoredMark EngineTap::lastStored() const {
  std::lock_guard<std::mutex> lock(markMutex_);
  return mark_;
}

void EngineTap::markStored() {
  // Both fields change under one lock, so lastStored() cannot pair a new pulse count with older
  // sync counts.
  std::lock_guard<std::mutex> lock(markMutex_);
  ++mark_.pulses;
  mark_.calls = SyncCounters::now();
}

bool EngineTap::bind(const std::string& path, std::string& error) {
  // Never closed: the library loaded after it shares this very object.
  void* engine = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (engine == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : "cannot open " + path;
    return false;
  }
  // The chain stops at the first name that is absent, so the error names that one.
  return find(engine, "avstrupTransformRequest", functions.transformRequest, error) &&
         find(engine, "avstrupTransformCommand", functions.transformCommand, error) &&
         find(engine, "avscanInsertNewPulse", functions.insertNewPulse, error) &&
         find(engine, "avldrCloseModule", functions.closeModule, error);
}

}  // namespace mrv::bench

using mrv::bench::EngineTap;

extern "C" {

int32_t avstrupTransformRequest(uint32_t handle, const uint8_t* header, uint32_t headerLength,
                                uint8_t** newHeader, uint32_t* newHeaderLength, const uint8_t* body,
                                uint32_t bodyLength, uint8_t** newBody, uint32_t* newBodyLength) {
  EngineTap& tap = EngineTap::instance();
  // Noted before forwarding, so the time does not include the engine's own work.
  tap.requests().addNow();
  return tap.real().transformRequest(handle, header, headerLength, newHeader, newHeaderLength, body,
                                     bodyLength, newBody, newBodyLength);
}

int32_t avstrupTransformCommand(uint32_t handle, int32_t type, const uint8_t* header,
                                uint32_t headerLength, uint8_t** newHeader,
                                uint32_t* newHeaderLength, const uint8_t* payload,
                                uint32_t payloadLength, uint8_t** newPayload,
                                uint32_t* newPayloadLength) {
  EngineTap& tap = EngineTap::instance();
  const int32_t result =
      tap.real().transformCommand(handle, type, header, headerLength, newHeader, newHeaderLength,
                                  payload, payloadLength, newPayload, newPayloadLength);
  // Counted after the engine returns, so a usage sample taken at this count includes its work on
  // this exchange.
  tap.exchanges().count();
  return result;
}

int32_t avscanInsertNewPulse(uint32_t handle, const uint8_t* pulse, uint32_t length,
                             uint32_t reserved) {
  EngineTap& tap = EngineTap::instance();
  tap.pulsesEntered().addNow();
  const int32_t result = tap.real().insertNewPulse(handle, pulse, length, reserved);
  if (result == 0) {
    // The mark comes before the event: a thread woken by pulsesStored() then finds this pulse
    // already in lastStored().
    tap.markStored();
    tap.pulsesStored().addNow();
  }
  return result;
}

int32_t avldrCloseModule(uint32_t handle, uint32_t first, uint32_t second) {
  EngineTap& tap = EngineTap::instance();
  const int32_t result = tap.real().closeModule(handle, first, second);
  tap.closes().addNow();
  return result;
}

}  // extern "C"
