// Turns round-by-round figures into table rows and verdicts. A paired row holds the medians of
// the library's and the peer's figures and, as the ratio, the median of the per-round ratios
// (never a ratio of separate medians). A verdict rests on a series, one figure a round, and is
// the median's; when some rounds meet the target and others do not, and the series spreads
// ((max - min) / median) beyond the allowed share, the rounds disagree and the row gets no
// verdict. Thread-safe (no state besides the allowed spread).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Report.h"

namespace mrv::bench {

class RowJudge {
 public:
  using Test = std::function<bool(double)>;

  explicit RowJudge(double maxSpread) : maxSpread_(maxSpread) {}

  static MetricRow paired(const std::string& key, const std::string& name, const std::string& unit,
                          const std::vector<double>& library, const std::string& peerName,
                          const std::vector<double>& peer);
  static MetricRow single(const std::string& key, const std::string& name, const std::string& unit,
                          const std::vector<double>& values);
  // The verdict on the per-round ratios of a paired row.
  void onRatio(MetricRow& row, const std::string& target, const Test& met) const;
  // The verdict on the median of `series` (one figure a round).
  void onMedian(MetricRow& row, const std::vector<double>& series, const std::string& target,
                const Test& met) const;
  // The verdict on the worst figure, the largest of `series`, which every round must meet:
  // no spread rule. The row's value becomes that figure.
  static void onWorst(MetricRow& row, const std::vector<double>& series, const std::string& target,
                      const Test& met);

  static double spread(const std::vector<double>& series);

 private:
  void judge(MetricRow& row, const std::vector<double>& series, double figure,
             const std::string& target, const Test& met) const;

  const double maxSpread_;
};

}  // namespace mrv::bench
