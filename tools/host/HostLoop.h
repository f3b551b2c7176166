// One demo run against a loaded library: initialise it, start the update session, show its
// status and obey commands until quit, a signal or the end of the duration; then finish,
// deinitialise and print a summary.
// Every non-zero result of an export is printed with its meaning, and the run goes on: only a
// library that cannot be initialised ends it early.
// Runs on the main thread; the status callback reaches it through StatusRelay.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "CommandReader.h"
#include "Console.h"
#include "HostStatus.h"
#include "LibraryApi.h"
#include "SignalPipe.h"

namespace mrv::host {

class HostLoop {
 public:
  struct Settings {
    std::u16string installationId;
    int32_t clientType = 0;
    double durationSeconds = 0;  // 0: no end of its own
    uint32_t statusIntervalMs = 1000;
  };

  HostLoop(const LibraryApi& api, Console& console, CommandReader& commands, SignalPipe& signals,
           Settings settings);

  // The exit code: 0 after a clean end, 1 when the library could not be initialised.
  int run();

 private:
  using Clock = std::chrono::steady_clock;

  bool start();
  void loop();
  // False when the loop should end.
  bool waitOnce(Clock::time_point wakeAt);
  bool obey(const CommandInput& input);
  void takeReports();
  void refreshStatus(bool nonBlocking);
  void shutDown();
  // Prints a non-zero result with its meaning; true for 0.
  bool report(const char* function, int32_t result);

  const LibraryApi& api_;
  Console& console_;
  CommandReader& commands_;
  SignalPipe& signals_;
  Settings settings_;
  HostStatus status_;
  int32_t lastStatusResult_ = 0;
};

}  // namespace mrv::host
