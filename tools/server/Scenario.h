// A parsed scenario: where pulses come from, and the script every client runs through. Built
// by ScenarioParser; read-only afterwards.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "server/Duration.h"
#include "server/ScenarioStep.h"

namespace mrv::server {

struct PulseSupply {
  enum class Kind { kBytes, kFolder, kGenerate };
  Kind kind = Kind::kBytes;
  std::string bytes;   // kBytes
  std::string folder;  // kFolder
  size_t count = 0;    // kGenerate
  size_t size = 0;     // kGenerate
  Millis every{0};     // kGenerate: 0 publishes all at start
  std::string origin;  // "scenario.txt:4", for logs
};

struct Scenario {
  std::vector<PulseSupply> pulses;  // applied in this order at start
  std::vector<ScenarioStep> steps;
};

}  // namespace mrv::server
