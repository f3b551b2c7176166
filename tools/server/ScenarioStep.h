// One step of a client's script: what the server answers to one request, or how it waits
// before it answers. Steps are built once (by ScenarioParser) and then only copied and read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "server/Duration.h"

namespace mrv::server {

enum class StepKind {
  kMessage,  // a response frame: qstat type plus the payload bytes (Shutup, Echo, command...)
  kFrame,    // a response body given whole
  kHttp,     // an HTTP status other than a frame (an error), with a body
  kDelay,    // wait `duration`, then go on with the next step in the same request
  kHold,     // one long-poll round: wait for a pulse or an order, else answer QSTAT_NONE
  kPulses,   // send pending pulses, one a request, until the client has them all
  kRepeat,   // start the script again
};

struct ScenarioStep {
  StepKind kind = StepKind::kMessage;
  std::string text;                // the step as written, for logs
  int32_t type = 0;                // kMessage: the qstat type
  std::string payload;             // kMessage: serialized payload; kFrame, kHttp: the body
  int status = 200;                // kHttp
  Millis duration{0};              // kDelay
  std::optional<uint8_t> echoXor;  // an Echo: the xor_sum the client must send back
};

}  // namespace mrv::server
