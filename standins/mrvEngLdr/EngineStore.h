// The stand-in engine's definitions on disk, under one engine folder ("<data>/engine"):
//   state.txt            the counters (EngineState), replaced atomically
//   pulses/NNNNNNNN.pulse each accepted pulse, raw bytes, numbered from 1
//   commands.log         one line per unknown command handed to the engine
// Holds no counters in memory, so every handle and every process sees the same definitions.
// Writers take withFileLock on state.txt (insertPulse) or commands.log (recordCommand); any
// thread may call any function.
#pragma once

#include <cstdint>
#include <string>

#include "EngineState.h"

namespace mrv::standin {

class EngineStore {
 public:
  explicit EngineStore(std::string folder);

  // Creates the folders and checks that the state can be read. MRV_RUNTIME_PATH_NOT_FOUND or
  // MRV_RUNTIME_ACCESS_DENIED when not.
  int32_t open() const;

  // The stored counters. A missing or unreadable-as-text state file is rebuilt from the pulse
  // files (version 1 + their number, the newest file's time); a state file that cannot be read
  // at all is an error.
  int32_t readState(EngineState* state) const;

  // Stores the pulse as the next pulse file and counts it (version and firstPulseCount + 1,
  // lastPulseTime = now). Nothing is counted when either write fails.
  int32_t insertPulse(const uint8_t* pulse, uint32_t length, int64_t now) const;

  // Appends "<UTC time> type=<type> header=<hex> payload=<hex>" to commands.log.
  int32_t recordCommand(int32_t type, const std::string& header, const std::string& payload,
                        int64_t now) const;

 private:
  int32_t rebuildState(EngineState* state) const;
  int32_t storePulse(const EngineState& state, const uint8_t* pulse, uint32_t length,
                     std::string* path) const;

  std::string folder_;
  std::string pulseFolder_;
  std::string statePath_;
  std::string commandLogPath_;
};

}  // namespace mrv::standin
