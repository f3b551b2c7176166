// The stand-in engine's definitions on disk, under one engine folder ("<data>/engine"):
//   state.txt            the counters (EngineState), replaced atomically, never synced
//   pulses/NNNNNNNN.pulse each accepted pulse, raw bytes, numbered from 1, synced once
//   commands.log         one line per unknown command handed to the engine
// Holds no counters in memory, so every handle and every process sees the same definitions.
// A pulse is on the disk when insertPulse returns; the counters may lag behind the pulse files
// after a crash or a power loss and are brought up to them on every read.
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

  // Creates the folders, removes what saves that died midway left in them, and checks that the
  // state can be read. MRV_RUNTIME_PATH_NOT_FOUND or MRV_RUNTIME_ACCESS_DENIED when not.
  int32_t open() const;

  // The stored counters: those of state.txt, plus one for each pulse file that follows its
  // count without a gap (stored, but its state update lost). A missing or unreadable-as-text
  // state file is rebuilt from the pulse files (the highest number, the newest file's time); a
  // state file that cannot be read at all is an error. Empty pulse files count for nothing.
  int32_t readState(EngineState* state) const;

  // Stores the pulse as pulse file "count + 1" (synced) and then counts it (version and
  // firstPulseCount + 1, lastPulseTime = now). Nothing is counted when either write fails.
  int32_t insertPulse(const uint8_t* pulse, uint32_t length, int64_t now) const;

  // Appends "<UTC time> type=<type> header=<hex> payload=<hex>" to commands.log.
  int32_t recordCommand(int32_t type, const std::string& header, const std::string& payload,
                        int64_t now) const;

 private:
  int32_t rebuildState(EngineState* state) const;
  void countLaterPulses(EngineState* state) const;
  std::string pulsePath(uint64_t number) const;

  std::string folder_;
  std::string pulseFolder_;
  std::string statePath_;
  std::string commandLogPath_;
};

}  // namespace mrv::standin
