/*
 * Builds rows from per-round figures, then sets their verdicts. paired() or single() makes the row
 * first; onRatio(), onMedian() or onWorst() then stores the target, the series judged and the
 * outcome in it. The first two share judge(), which can withhold a verdict, while onWorst()
 * decides by the largest figure alone.
 */
#include "RowJudge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "Samples.h"

namespace mrv::bench {

MetricRow RowJudge::paired(const std::string& key, const std::string& name, const std::string& unit,
                           const std::vector<double>& library, const std::string& peerName,
                           const std::vector<double>& peer) {
  MetricRow row;
  row.key = key;
  row.name = name;
  row.unit = unit;
  row.value = Samples::median(library);
  row.peerName = peerName;
  row.peer = Samples::median(peer);
  // Divides figures of the same round; rounds without a partner are left out. Library 10, 20, 30
  // against peer 40, 10, 20 gives 0.25, 2 and 1.5, median 1.5, though the separate medians would
  // give 20 / 20 = 1.
  for (size_t round = 0; round < library.size() && round < peer.size(); ++round) {
    row.rounds.push_back(library[round] / peer[round]);
  }
  row.ratio = Samples::median(row.rounds);
  row.spread = spread(row.rounds);
  return row;
}

MetricRow RowJudge::single(const std::string& key, const std::string& name, const std::string& unit,
                           const std::vector<double>& values) {
  MetricRow row;
  row.key = key;
  row.name = name;
  row.unit = unit;
  row.value = Samples::median(values);
  row.rounds = values;
  row.spread = spread(values);
  return row;
}

double RowJudge::spread(const std::vector<double>& series) {
  if (series.empty()) return std::nan("");
  const auto [low, high] = std::minmax_element(series.begin(), series.end());
  // Comes before the division so that a series of zeros has spread 0 rather than infinity.
  if (*low == *high) return 0;
  const double middle = std::fabs(Samples::median(series));
  // With rounds 1.0, 1.1 and 1.3 this is 0.3 / 1.1, about 27%.
  return middle == 0 ? std::numeric_limits<double>::infinity() : (*high - *low) / middle;
}

void RowJudge::judge(MetricRow& row, const std::vector<double>& series, double figure,
                     const std::string& target, const Test& met) const {
  row.target = target;
  // onRatio() passes row.rounds itself as the series; that self-assignment leaves the vector
  // unchanged.
  row.rounds = series;
  row.spread = spread(series);
  size_t meeting = 0;
  for (const double one : series) meeting += met(one) ? 1 : 0;
  // Disagreement matters only in a mixed series. For a target of at most 1.15 and 25% allowed,
  // 1.0, 1.1, 1.3 is undecided (2 of 3 meet it, spread 27%), while 1.0, 1.1, 1.2 (18%) passes on
  // its median 1.1.
  const bool unanimous = meeting == 0 || meeting == series.size();
  // An empty series has a NaN median and lands here, as a failure and not as undecided.
  if (!std::isfinite(figure)) {
    row.verdict = Verdict::kFail;
    row.note = "not measured in every round";
  } else if (!unanimous && !(row.spread <= maxSpread_)) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "no verdict: the rounds disagree (%zu of %zu meet the target, spread %.0f%% > "
                  "%.0f%%)",
                  meeting, series.size(), row.spread * 100, maxSpread_ * 100);
    row.verdict = Verdict::kUndecided;
    row.note = text;
  } else {
    row.verdict = met(figure) ? Verdict::kPass : Verdict::kFail;
  }
}

void RowJudge::onRatio(MetricRow& row, const std::string& target, const Test& met) const {
  judge(row, row.rounds, row.ratio, target, met);
}

void RowJudge::onMedian(MetricRow& row, const std::vector<double>& series,
                        const std::string& target, const Test& met) const {
  judge(row, series, Samples::median(series), target, met);
}

// Leaves row.spread as the row's maker set it, since the spread plays no part in this verdict.
void RowJudge::onWorst(MetricRow& row, const std::vector<double>& series, const std::string& target,
                       const Test& met) {
  row.target = target;
  row.rounds = series;
  row.value = Samples::maximum(series);
  if (!std::isfinite(row.value)) {
    row.verdict = Verdict::kFail;
    row.note = "not measured";
    return;
  }
  row.verdict = met(row.value) ? Verdict::kPass : Verdict::kFail;
}

}  // namespace mrv::bench
