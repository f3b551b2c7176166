// `mrv-bench check RESULTS.json`: whether a run's JSON file has every row of the table, each
// with a measured value (and a measured peer where the row has one), and nothing noted as not
// measured. It reads the file as Report writes it. Stateless.
#pragma once

#include <string>
#include <vector>

namespace mrv::bench {

class ResultsCheck {
 public:
  // 0 when the file has every row; 1 (the faults on standard error) when not.
  static int run(const std::string& path);
  // The keys a run makes for these fleet sizes, with or without the leak check.
  static std::vector<std::string> expectedKeys(const std::vector<int>& fleetSizes, bool leakCheck);
  // The faults of `json`; empty when there are none.
  static std::vector<std::string> faults(const std::string& json);
};

}  // namespace mrv::bench
