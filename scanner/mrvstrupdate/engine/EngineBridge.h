// The session's link to the scan engine (through libmrvEngLdr.so): installs the engine module
// (the host's, or one it opens itself), inserts pulses, hands unknown commands over, and lets
// the engine rewrite commands and requests.
//
// Ownership: owns the module handle from install() on; closes it when replaced, by
// closeModule() and on destruction. Every engine call, and every change of the module, runs
// under the bridge's engine lock (dep_cs*), which it creates and deletes itself. Buffers the
// engine returns go back through avstrupDeallocateBuffer.
// Threads: install() from host threads, the steps and closeModule() from the session's worker;
// the counters are atomics, so host threads may read them at any time.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "exchange/CachedRequestHeader.h"
#include "exchange/ResponsePayload.h"
#include "host/HostTypes.h"
#include "strupdate/strupdate.pb.h"

namespace mrv::strupdate {

enum EngineStep : int32_t {
  ENGINE_UNKNOWN_COMMAND = 0,
  ENGINE_TRANSFORM_COMMAND = 1,
  ENGINE_TRANSFORM_REQUEST = 2,
  ENGINE_INSERT_PULSE = 3,
};

class EngineBridge {
 public:
  EngineBridge();
  ~EngineBridge();
  EngineBridge(const EngineBridge&) = delete;
  EngineBridge& operator=(const EngineBridge&) = delete;

  // Takes `module` (0: opens a module itself), then reads the version and pulse counts again.
  // The previous module is closed unless it is the same handle. When opening fails the session
  // has no module and the version and counters keep their values.
  void install(uint32_t module);
  // Closes the module, if any, and forgets it (the worker does this when its run ends).
  void closeModule();
  uint32_t module();

  // ENGINE_INSERT_PULSE: `payload` is a StrUpyResponsePayloadUpdate; its pulse goes to the
  // engine; an accepted pulse is counted ("Updates", "UpdatesSize" += payload size). The
  // engine's answer (0: stored), or none when no pulse reached it (no module, no pulse).
  std::optional<int32_t> insertPulse(std::string_view payload);
  // ENGINE_UNKNOWN_COMMAND: the serialized header and the payload go to the engine.
  void handleUnknownCommand(CachedRequestHeader& header, std::string_view payload);
  // ENGINE_TRANSFORM_COMMAND: true when the engine replaced `header` (and possibly `payload`).
  bool transformCommand(CachedRequestHeader& header, ResponsePayload& payload);
  // ENGINE_TRANSFORM_REQUEST: true when the engine replaced `header` (and possibly
  // `requestBody`).
  bool transformRequest(CachedRequestHeader& header, std::string_view payload,
                        std::string& requestBody);

  uint32_t engineVersion() const { return engineVersion_.load(); }
  uint32_t enginePulseCount() const { return enginePulseCount_.load(); }
  uint32_t pulsesInserted() const { return pulsesInserted_.load(); }
  int64_t lastPulseTime() const { return lastPulseTime_.load(); }

 private:
  // Runs `body` (returning bool) holding the engine lock; false when the lock cannot be taken or
  // the body throws. Without a lock nothing runs, so no module is ever used unguarded.
  template <typename Body>
  bool underEngineLock(Body&& body) noexcept;
  // Called with the engine lock held.
  uint32_t openModule();
  void readEngineCounters(uint32_t module);
  // Both transforms, under the lock: `call(headerBytes, &newHeader, &newHeaderLength, &newData,
  // &newDataLength)` makes the engine call; `replace(bytes)` takes a non-empty second buffer as
  // the new payload or request body. adoptTransformed runs with the lock held.
  template <typename EngineCall, typename Replace>
  bool transform(CachedRequestHeader& header, EngineCall&& call, Replace&& replace);
  // True when the engine's header was taken; `replacement` then holds the second buffer's bytes.
  bool adoptTransformed(int32_t result, uint8_t* newHeader, uint32_t newHeaderLength,
                        uint8_t* newData, uint32_t newDataLength, CachedRequestHeader& header,
                        std::string& replacement);

  mrvHandle engineLock_ = 0;
  uint32_t engineModule_ = 0;
  std::atomic<uint32_t> engineVersion_{0};
  std::atomic<uint32_t> enginePulseCount_{0};
  std::atomic<uint32_t> pulsesInserted_{0};
  std::atomic<int64_t> lastPulseTime_{0};
};

}  // namespace mrv::strupdate
