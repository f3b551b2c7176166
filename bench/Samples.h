// Order statistics of a set of measurements. Pure functions; thread-safe.
#pragma once

#include <vector>

namespace mrv::bench {

class Samples {
 public:
  // NaN for an empty set.
  static double median(std::vector<double> values);
  // The nearest-rank percentile, `share` from 0 to 1.
  static double percentile(std::vector<double> values, double share);
  static double maximum(const std::vector<double>& values);
};

}  // namespace mrv::bench
