// The recording scan-engine double. EngineDouble.cpp defines the eleven functions of
// host/mrvEngLdr.h; linked into a test executable, those definitions win over
// libmrvEngLdr.so's for every caller in the process, the library under test included. Each
// forwards to the real engine (the next definition, dlsym(RTLD_NEXT)) unless a switch says
// otherwise, and records the call.
//
// What a test target needs:
//  - link mrv_engine_double, and reference EngineDouble (e.g. instance().reset() in SetUp) so
//    the linker takes the double's object file from the archive;
//  - set_target_properties(<target> PROPERTIES ENABLE_EXPORTS ON), so shared libraries of the
//    process (linked or loaded with dlopen) bind to the double. GNU ld already exports the
//    definitions while libmrvEngLdr.so is on the link line; the property makes it not depend
//    on that.
// The double cannot replace what the caller looks up with dlsym on a handle of
// libmrvEngLdr.so itself; only normal symbol binding (or dlsym(RTLD_DEFAULT)) reaches it.
//
// On Windows the same definitions serve the executable's own calls, and ImportPatcher sends the
// other modules' imports from mrvEngLdr.dll to them (from static initialisation on; modules
// loaded later from the next reset() on). GetProcAddress on mrvEngLdr.dll still gives the real
// functions.
//
// Thread-safe: one mutex guards switches and records; it is not held while the real engine
// runs, so calls of different handles still overlap.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/mrvEngLdr.h"

namespace mrv::test {

// The eleven engine functions, so one test can run against either implementation.
struct EngineApi {
  uint32_t (*createHandle)(uint32_t);
  int32_t (*loadModule)(uint32_t, uint32_t, uint32_t);
  int32_t (*initialize)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                        uint32_t*);
  uint32_t (*getHandleVersion)(uint32_t);
  int32_t (*getPulsesInfo)(uint32_t, void*, uint32_t);
  int32_t (*closeModule)(uint32_t, uint32_t, uint32_t);
  int32_t (*insertNewPulse)(uint32_t, const uint8_t*, uint32_t, uint32_t);
  int32_t (*handleUnknownCommand)(uint32_t, int32_t, const uint8_t*, uint32_t, const uint8_t*,
                                  uint32_t);
  int32_t (*transformCommand)(uint32_t, int32_t, const uint8_t*, uint32_t, uint8_t**, uint32_t*,
                              const uint8_t*, uint32_t, uint8_t**, uint32_t*);
  int32_t (*transformRequest)(uint32_t, const uint8_t*, uint32_t, uint8_t**, uint32_t*,
                              const uint8_t*, uint32_t, uint8_t**, uint32_t*);
  void (*deallocateBuffer)(uint32_t, uint8_t*);
};

// One call as the double saw it. Byte fields hold copies of what the pointer and length named
// (empty for a null pointer); the length fields keep the length as passed.
struct EngineCall {
  std::string function;   // the C name, e.g. "avscanInsertNewPulse"
  uint32_t handle = 0;    // for avworkInitialize the value *handle had on entry
  uint32_t argument = 0;  // modules (load), flags (initialise), else the reserved argument
  int32_t type = 0;       // command type of the two command functions
  std::string header;
  uint32_t headerLength = 0;
  std::string payload;  // the pulse, the command payload or the request body
  uint32_t payloadLength = 0;
  const void* buffer = nullptr;  // avstrupDeallocateBuffer's pointer
  int64_t result = 0;  // the value returned (the handle for create, the version for version)
};

// What a transform does instead of leaving things unchanged.
struct TransformSwitch {
  int32_t result = 0;  // non-zero: return it without calling the real engine; outputs untouched
  // Each set field is handed out as a fresh malloc'd copy on every successful call; an empty
  // string gives a non-null buffer with length 0.
  std::optional<std::string> header;
  std::optional<std::string> payload;  // the command payload or the request body
};

// Values avscanGetPulsesInfo reports over the real ones (after the real call succeeded).
struct PulsesInfoValues {
  uint32_t firstPulseCount = 0;
  uint32_t secondPulseCount = 0;
  int64_t lastPulseTime = 0;
};

class EngineDouble {
 public:
  static EngineDouble& instance();

  // The real engine's functions (libmrvEngLdr.so) and the double's own.
  static const EngineApi& realApi();
  static const EngineApi& doubleApi();

  // All switches off, records cleared; frees buffers handed out and not yet given back.
  void reset();

  // --- switches -------------------------------------------------------------------------------
  void setFailCreateHandle(bool fail);        // avldrCreateHandle returns 0
  void setLoadModuleResult(int32_t result);   // non-zero: returned instead of loading
  void setInitializeResult(int32_t result);   // non-zero: returned instead of initialising
  void setInitializeZeroesHandle(bool zero);  // after a successful initialise, *handle = 0
  void setPulsesInfoResult(int32_t result);   // non-zero: returned, record untouched
  void setPulsesInfo(std::optional<PulsesInfoValues> values);
  void setVersion(std::optional<uint32_t> version);  // reported for every handle
  void setInsertPulseResult(int32_t result);         // non-zero: the pulse is refused with it
  void setCommandTransform(TransformSwitch transform);
  void setRequestTransform(TransformSwitch transform);

  // --- records --------------------------------------------------------------------------------
  std::vector<EngineCall> calls() const;
  std::vector<EngineCall> callsOf(const std::string& function) const;
  size_t closeCount(uint32_t handle) const;
  // Every buffer the transforms handed out, in order (an address may repeat after a free).
  std::vector<const void*> handedOutBuffers() const;
  // Every pointer given to avstrupDeallocateBuffer, in order, null and foreign ones included.
  std::vector<const void*> givenBackBuffers() const;
  // Handed out and not given back yet.
  size_t liveBufferCount() const;
  // True when every handed-out buffer came back exactly once and nothing else (null included)
  // came back.
  bool buffersBalanced() const;

  // --- the double's side of the C functions (called by EngineDouble.cpp's definitions) --------
  uint32_t createHandle(uint32_t reserved);
  int32_t loadModule(uint32_t handle, uint32_t modules, uint32_t reserved);
  int32_t initialize(uint32_t a, uint32_t b, uint32_t flags, uint32_t c, uint32_t d, uint32_t e,
                     uint32_t f, uint32_t* handle);
  uint32_t getHandleVersion(uint32_t handle);
  int32_t getPulsesInfo(uint32_t handle, void* info, uint32_t reserved);
  int32_t closeModule(uint32_t handle, uint32_t a, uint32_t b);
  int32_t insertNewPulse(uint32_t handle, const uint8_t* pulse, uint32_t length, uint32_t reserved);
  int32_t handleUnknownCommand(uint32_t handle, int32_t type, const uint8_t* header,
                               uint32_t headerLength, const uint8_t* payload,
                               uint32_t payloadLength);
  int32_t transformCommand(uint32_t handle, int32_t type, const uint8_t* header,
                           uint32_t headerLength, uint8_t** newHeader, uint32_t* newHeaderLength,
                           const uint8_t* payload, uint32_t payloadLength, uint8_t** newPayload,
                           uint32_t* newPayloadLength);
  int32_t transformRequest(uint32_t handle, const uint8_t* header, uint32_t headerLength,
                           uint8_t** newHeader, uint32_t* newHeaderLength, const uint8_t* body,
                           uint32_t bodyLength, uint8_t** newBody, uint32_t* newBodyLength);
  void deallocateBuffer(uint32_t handle, uint8_t* buffer);

 private:
  struct Switches {
    bool failCreateHandle = false;
    int32_t loadModuleResult = 0;
    int32_t initializeResult = 0;
    bool initializeZeroesHandle = false;
    int32_t pulsesInfoResult = 0;
    std::optional<PulsesInfoValues> pulsesInfo;
    std::optional<uint32_t> version;
    int32_t insertPulseResult = 0;
    TransformSwitch commandTransform;
    TransformSwitch requestTransform;
  };

  EngineDouble() = default;

  template <typename Value>
  void setSwitch(Value Switches::*field, Value value);
  Switches switches() const;
  void record(EngineCall call);
  // The switch's failure, or the real call's result; on success hands out the switch's
  // outputs.
  int32_t transform(const TransformSwitch& transform, const std::function<int32_t()>& forward,
                    uint8_t** header, uint32_t* headerLength, uint8_t** payload,
                    uint32_t* payloadLength);
  uint8_t* handOutCopy(const std::string& bytes);

  mutable std::mutex mutex_;
  Switches switches_;
  std::vector<EngineCall> calls_;
  std::map<uint32_t, size_t> closeCounts_;
  std::vector<const void*> handedOut_;
  std::vector<const void*> givenBack_;
  std::set<uint8_t*> live_;
};

}  // namespace mrv::test
