// Reads scenario text (docs/server.md gives the format): one directive a line, '#' comments.
// Pulse directives (publish, publish-folder, generate) say where pulses come from; every other
// directive is a step of the script. The same step syntax serves admin orders. Relative paths
// are taken from the rules' base folder. Stateless after construction; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protocol/ByteSource.h"
#include "server/Scenario.h"

namespace mrv::server {

class ScenarioParser {
 public:
  explicit ScenarioParser(protocol::ByteSourceRules rules = {}) : rules_(std::move(rules)) {}

  // Parses every line; each fault adds "name:line: what" to `errors`. True when none.
  bool parse(std::string_view text, const std::string& name, Scenario& scenario,
             std::vector<std::string>& errors) const;
  // One step (no pulse directive); false with `error`.
  bool parseStep(std::string_view line, ScenarioStep& step, std::string& error) const;

 private:
  bool parseLine(std::string_view line, const std::string& origin, Scenario& scenario,
                 std::string& error) const;
  bool parseSupply(const std::vector<std::string>& words, PulseSupply& supply,
                   std::string& error) const;
  bool parseWords(const std::vector<std::string>& words, ScenarioStep& step,
                  std::string& error) const;
  bool bytes(const std::string& written, std::string& out, std::string& error) const;

  protocol::ByteSourceRules rules_;
};

}  // namespace mrv::server
