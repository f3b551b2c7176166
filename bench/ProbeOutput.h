// How a probe process hands its values to the driver: one "name value" line each on standard
// output, then a line "end". A lingering probe publishes before it is done and then goes on
// until the driver closes its standard input. Called from the probe's main thread, except
// inputEnded(), which any one thread may ask.
#pragma once

#include "ProbeValues.h"

namespace mrv::bench {

class ProbeOutput {
 public:
  static constexpr const char* kEndLine = "end";

  static void publish(const ProbeValues& values);
  static bool published();
  // True once standard input has ended (or cannot be read); does not wait.
  static bool inputEnded();
  // Waits until standard input ends.
  static void awaitInputEnd();
};

}  // namespace mrv::bench
