/*
 * Computes medians, percentiles and maxima; the two that sort take their input by value, so the
 * caller's round order survives.
 */
#include "Samples.h"

#include <algorithm>
#include <cmath>

namespace mrv::bench {

double Samples::median(std::vector<double> values) {
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double Samples::percentile(std::vector<double> values, double share) {
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  const double rank = std::ceil(share * static_cast<double>(values.size()));
  // Ranks count from 1: share 0.5 of five values gives ceil(2.5) = 3, index 2. The lower bound
  // keeps share 0 from wrapping below index 0.
  const size_t index = static_cast<size_t>(std::max(1.0, rank)) - 1;
  return values[std::min(index, values.size() - 1)];
}

double Samples::maximum(const std::vector<double>& values) {
  return values.empty() ? std::nan("") : *std::max_element(values.begin(), values.end());
}

}  // namespace mrv::bench
